/*
 * Keeps the recent download plans twice: as numbered files in the history folder, with number 1
 * the newest, and as the list m_Plans in the same order. The constructor restores missing files
 * from the backup or the initial file and then loads the list. addDownloadPlan() shifts the files,
 * writes the new plan as number 1, renews the backup and updates the list, while the query methods
 * copy from the list and touch no file. m_Mutex is not recursive, so a method that holds it must
 * not call one that locks it.
 */
#include "state/plan/DownloadHistory.h"

#include "foundation/FailPoints.h"
#include "foundation/FileFactory.h"
#include "platform/common/utils/FileUtils.h"
#include "state/api/ServicePaths.h"

#include <exception>
#include <fstream>
#include <unistd.h>

namespace orv::velmora::system::swdownload
{

using schedule::DownloadPlan;
namespace fileutils = orv::common::utils;

namespace
{
const char* const LOGGER_CHANNEL = "orv.system.zuru.history";
const char* const EEPROM_INI_PATH = "/orv/etc/eeprom.ini";
const char* const INITIAL_FILE = "/swdownload.conf";
const char* const HISTORY_FILE_PREFIX = "/swdownload";
const char* const HISTORY_FILE_SUFFIX = ".conf";
// Lies one level above the history folder, so emptying that folder leaves the backup in place.
const char* const BACKUP_FILE = "/../.swdownload.conf";
} // namespace

const DownloadPlan& DownloadHistory::emptyDownloadPlan()
{
    // Never destroyed: it is handed out until the very end of the process.
    static const DownloadPlan* const s_pEmpty = new DownloadPlan();
    return *s_pEmpty;
}

DownloadHistory::DownloadHistory()
    : DownloadHistory(orv::velmora::common::HardwareVersionInfo(EEPROM_INI_PATH))
{
}

DownloadHistory::DownloadHistory(const orv::velmora::common::HardwareVersionInfo& facts)
    : m_Logger(LOGGER_CHANNEL), m_Facts(facts), m_InitialFile(api::getInternalPathPrefix() + INITIAL_FILE),
      m_NewestFile(historyFile(1)), m_BackupFile(api::getHistoryPath() + BACKUP_FILE)
{
    fileutils::mkdir(api::getInternalPathPrefix());
    fileutils::mkdir(api::getHistoryPath());
    const std::lock_guard<std::mutex> lock(m_Mutex);
    load();
    // An empty plan fills the list when no file could be read, so index 0 exists;
    // getNumberOfDownloadPlans() counts it as well.
    if (m_Plans.empty())
    {
        m_Plans.emplace_back();
    }
    m_Logger << 2 << "history consists of " << m_Plans.size() << " download plans";
}

// Number 3 gives "swdownload3.conf" in the history folder. It uses no data member, which lets the
// constructor call it while members are still being initialized.
std::string DownloadHistory::historyFile(uint32_t number) const
{
    return api::getHistoryPath() + HISTORY_FILE_PREFIX + std::to_string(number) + HISTORY_FILE_SUFFIX;
}

// The caller must hold m_Mutex. A missing newest file is replaced from the backup if there is one,
// else from the initial file; only then are the plans read.
void DownloadHistory::load()
{
    if (!fileutils::fileExists(m_NewestFile))
    {
        if (!fileutils::fileExists(m_BackupFile))
        {
            if (fileutils::fileExists(m_InitialFile))
            {
                m_Logger << 3
                         << "No history file and no backup available. First startup of Software Download?";
                m_Logger << 3 << "Move initial history file from " << m_InitialFile << " to " << m_NewestFile
                         << "!";
                KARVEX_UNSYNCED_NAME(m_InitialFile);
                KARVEX_UNSYNCED_NAME(m_NewestFile);
                if (fileutils::renameFile(m_InitialFile, m_NewestFile))
                {
                    KARVEX_RENAMED(m_InitialFile, m_NewestFile);
                }
                else
                {
                    // The fallback copies the content and leaves the initial file where it is.
                    copyHistoryFile(m_InitialFile, m_NewestFile);
                }
            }
        }
        else
        {
            m_Logger << 3 << "No history files present. Try to recover from backup file!";
            copyHistoryFile(m_BackupFile, m_NewestFile);
        }
    }
    // Comes after the step above, so that a newest file just taken from the initial file gets its
    // backup too. With no newest file either, the copy only logs a warning.
    if (!fileutils::fileExists(m_BackupFile))
    {
        m_Logger << 3 << "No backup file present! Need to create a new one!";
        copyHistoryFile(m_NewestFile, m_BackupFile);
    }

    m_Plans.clear();
    for (uint32_t number = 1; number <= MAX_PLANS; ++number)
    {
        const std::string path = historyFile(number);
        // The first missing number ends the history: with files 1, 2 and 4, only 1 and 2 are
        // loaded.
        if (!fileutils::fileExists(path))
        {
            break;
        }
        try
        {
            m_Plans.push_back(DownloadPlan::readFromFile(path));
        }
        catch (const std::exception& error)
        {
            // A damaged file must not end the service: the history ends before it.
            m_Logger << 5 << "history file " << path
                     << " cannot be read, history ends before it: " << error.what();
            break;
        }
    }
}

void DownloadHistory::copyHistoryFile(const std::string& source, const std::string& destination)
{
    if (!fileutils::fileExists(source))
    {
        m_Logger << 4 << "Can not copy history file! Source file does not exist!";
        return;
    }
    std::ifstream in(source, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open())
    {
        m_Logger << 5 << "Can not copy history file " << source << ": it cannot be read";
        return;
    }
    {
        // Through the shadow writer: the destination is either its old or the whole new content.
        orv::common::utils::FileFactory out(destination, std::ios_base::out | std::ios_base::trunc |
                                                             std::ios_base::binary);
        // An empty source is not inserted, because inserting an empty buffer sets the fail bit of
        // the output stream.
        if (out.getStream().is_open() && in.peek() != std::ifstream::traits_type::eof())
        {
            out.getStream() << in.rdbuf();
        }
        // Closed before sync(), so that the flush to disk covers the new content.
        if (!out.close())
        {
            m_Logger << 5 << "Can not copy history file " << source << " to " << destination;
        }
    }
    ::sync();
    KARVEX_SYNCED_ALL();
}

void DownloadHistory::shiftHistoryFiles()
{
    std::string target = historyFile(MAX_PLANS);
    // Goes from the oldest to the newest, so that each target has already been moved away: with
    // files 1 to 3 and room for more, 3 becomes 4, 2 becomes 3 and 1 becomes 2. The reverse order
    // would overwrite plans not yet moved.
    for (uint32_t number = MAX_PLANS - 1; number >= 1; --number)
    {
        const std::string path = historyFile(number);
        if (fileutils::fileExists(path))
        {
            m_Logger << 3 << "moving " << path << " to " << target;
            KARVEX_UNSYNCED_NAME(path);
            KARVEX_UNSYNCED_NAME(target);
            if (fileutils::renameFile(path, target))
            {
                KARVEX_RENAMED(path, target);
            }
            KARVEX_FAILPOINT("history.shifted");
        }
        target = path;
    }
}

// Empties the task lists in the caller's own plan, so the caller must be done with the tasks
// before this call.
void DownloadHistory::addDownloadPlan(DownloadPlan& plan)
{
    for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
    {
        for (auto module = device->second.modulesBegin(); module != device->second.modulesEnd(); ++module)
        {
            (*module)->setTasks(module::ModuleUpdate::TaskList());
        }
    }
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Has to come before the write, which takes the name of number 1.
    shiftHistoryFiles();
    try
    {
        plan.writeToFile(m_NewestFile, m_Facts);
    }
    catch (const std::exception& error)
    {
        // A failed write is only logged; the plan still joins the list below and can be queried
        // until the process ends.
        m_Logger << 5 << "download plan not written to the history: " << error.what();
    }
    ::sync();
    KARVEX_SYNCED_ALL();
    KARVEX_FAILPOINT("history.written");
    copyHistoryFile(m_NewestFile, m_BackupFile);
    // Drops the oldest plan, as the file shift does, so the list stays within MAX_PLANS.
    if (m_Plans.size() >= MAX_PLANS)
    {
        m_Plans.pop_back();
    }
    m_Plans.push_front(plan);
}

// Index 0 is the newest plan. The result is a copy, so it stays valid after the lock is released
// and the list changes.
DownloadPlan DownloadHistory::getDownloadPlan(uint32_t index) const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (index >= m_Plans.size())
    {
        return emptyDownloadPlan();
    }
    auto it = m_Plans.begin();
    std::advance(it, index);
    return *it;
}

DownloadPlan DownloadHistory::getLatestDownloadPlan() const
{
    // No lock is taken here: getDownloadPlan() locks m_Mutex itself, and a thread must not lock a
    // std::mutex twice.
    return getDownloadPlan(0);
}

uint32_t DownloadHistory::getNumberOfDownloadPlans() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<uint32_t>(m_Plans.size());
}

// Searches from the newest plan on, so a release that occurs twice gives its latest entry; an
// unknown name gives the empty plan.
DownloadPlan DownloadHistory::findDownloadPlan(const std::string& releaseName) const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    for (const DownloadPlan& plan : m_Plans)
    {
        if (plan.getReleaseName() == releaseName)
        {
            return plan;
        }
    }
    return emptyDownloadPlan();
}

// The names stand in list order with duplicates kept, so position i matches getDownloadPlan(i) as
// long as no plan is added in between.
std::vector<std::string> DownloadHistory::getReleaseNames() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> names;
    for (const DownloadPlan& plan : m_Plans)
    {
        names.push_back(plan.getReleaseName());
    }
    return names;
}

} // namespace orv::velmora::system::swdownload
