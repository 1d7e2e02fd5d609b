/*
 * Follows the customer-updatable modules of one plan from their info files to the versions kept by
 * the download system. findCustomerUpdates() has to come first: it copies the plan and fills
 * m_Infos with a record for each selected customer module whose info file could be read.
 * onModuleUpdateFinished() then walks those records, looks up each module's result in the kept
 * plan and stores the version through m_DownloadSystem. Both phases share the plan, the records
 * and m_Found under one recursive mutex.
 */
#include "state/plan/CustomerUpdateInfoHandler.h"

#include "files/LinkFreePath.h"
#include "foundation/TextUtils.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "platform/common/os/FileDescriptor.h"
#include "state/IDownloadSystem.h"
#include "state/plan/CustomerModules.h"

#include <cerrno>
#include <unistd.h>

namespace orv::velmora::system::swdownload::customer
{

using module::ModuleIdentifier;
using module::ModuleUpdate;

namespace
{
const char* const LOGGER_CHANNEL = "orv.system.zuru.customer";
const char* const INFO_FOLDER_MODULE = "customerupdateinfos";
const char* const INFO_FILE_MODULE = "InfoFile";
const char* const INFO_FILE_NAME = "update.txt";
const char* const NAME_KEY = "name.default";
const char* const VERSION_KEY = "version.default";
// An info file holds two short lines: a larger one is no info file, and is not read on.
const std::size_t MAX_INFO_FILE_SIZE = 65536;
} // namespace

CustomerUpdateInfoHandler::CustomerUpdateInfoHandler(IDownloadSystem& downloadSystem)
    : m_Logger(LOGGER_CHANNEL), m_DownloadSystem(downloadSystem), m_HasPlan(false), m_Found(false)
{
}

void CustomerUpdateInfoHandler::findCustomerUpdates(const schedule::DownloadPlan& plan)
{
    const std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    resetLocked();
    m_Plan = plan;
    m_HasPlan = true;
    // Locks m_Mutex again on the same thread, which works only because the mutex is recursive.
    getCustomerUpdateListEssentials();
    if (!m_Found)
    {
        m_Logger << 3 << "No customer-updatable modules found.";
    }
}

void CustomerUpdateInfoHandler::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    resetLocked();
}

// The caller must hold m_Mutex. The m_Stored marks go away with the records, so the next plan
// starts with nothing marked as stored.
void CustomerUpdateInfoHandler::resetLocked()
{
    m_Found = false;
    m_Infos.clear();
    m_Plan = schedule::DownloadPlan();
    m_HasPlan = false;
}

// Returns a copy made under the lock, so the caller can walk it while update threads go on marking
// records as stored.
std::vector<CustomerUpdateInfo> CustomerUpdateInfoHandler::getCustomerUpdates() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Infos;
}

// The arguments are not needed: the results are read from the module updates shared with the kept
// plan, so one call also picks up modules whose earlier store failed.
void CustomerUpdateInfoHandler::onModuleUpdateFinished(const ModuleIdentifier&, int)
{
    updateVersionsOfCustomerUpdates();
}

// Takes the line by value because the carriage return is cut from it in place. When a key occurs
// on several lines, the last one that can be split wins.
void CustomerUpdateInfoHandler::takeInfoLine(std::string line, CustomerUpdateInfo& info) const
{
    // Info files may end their lines with CR LF; the carriage return is no part of a value.
    if (!line.empty() && line.back() == '\r')
    {
        line.pop_back();
    }
    // The name key is tested first, so a line that contains both keys counts as a name line.
    const bool nameLine = line.find(NAME_KEY) != std::string::npos;
    if (!nameLine && line.find(VERSION_KEY) == std::string::npos)
    {
        return;
    }
    std::string key;
    std::string value;
    // A line that cannot be split is only logged; the field keeps its value and the rest of the
    // file is still read.
    if (!utils::splitKeyValue(line, key, value))
    {
        m_Logger << 5 << "getCustomerUpdateListEssentials"
                 << (nameLine ? "(): Failed to parse name info!" : "(): Failed to parse version info!");
        return;
    }
    (nameLine ? info.m_NameInfo : info.m_Version) = value;
}

// Reads blocks of up to 4096 bytes and gathers them into lines. The unfinished line is kept from
// one block to the next, so a line may cross a block border.
bool CustomerUpdateInfoHandler::readInfoFile(int fd, const std::string& path, CustomerUpdateInfo& info) const
{
    // Takes over the descriptor at once, so that the early return for an oversized file closes it
    // too.
    const orv::common::os::FileDescriptor owned(fd);
    // Taken line by line as the bytes come; the record gets the values only once the whole
    // file was found within its bound.
    CustomerUpdateInfo read = info;
    std::string line;
    std::size_t total = 0;
    char buffer[4096];
    for (;;)
    {
        const ssize_t count = ::read(owned.get(), buffer, sizeof buffer);
        // A signal interrupted the read before it delivered data, so trying again loses no bytes.
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            break; // what was read so far is the file, as a stream read would have it
        }
        total += static_cast<std::size_t>(count);
        // Tested before the block is parsed: a file of exactly 65536 bytes passes, and one byte
        // more refuses it. This also bounds the length of a single line without a newline.
        if (total > MAX_INFO_FILE_SIZE)
        {
            m_Logger << 5 << "Info file '" << path << "' is larger than " << MAX_INFO_FILE_SIZE
                     << " bytes: refused";
            return false;
        }
        for (const char* pByte = buffer; pByte != buffer + count; ++pByte)
        {
            if (*pByte == '\n')
            {
                takeInfoLine(line, read);
                line.clear();
            }
            else
            {
                line.push_back(*pByte);
            }
        }
    }
    // The last line may lack its newline and would otherwise be lost.
    if (!line.empty())
    {
        takeInfoLine(line, read);
    }
    info = read;
    return true;
}

// Goes over the kept plan twice: first to find the folder that holds the info files, then to build
// the records. A repeated call rebuilds the records from the same plan and so clears their
// m_Stored marks.
void CustomerUpdateInfoHandler::getCustomerUpdateListEssentials()
{
    const std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Logger << 1 << "getCustomerUpdateListEssentials";
    m_Infos.clear();
    m_Found = false;
    if (!m_HasPlan)
    {
        return;
    }

    std::string infoFolder;
    for (auto device = m_Plan.devicePlansBegin(); device != m_Plan.devicePlansEnd(); ++device)
    {
        const auto found = device->second.findModule(ModuleIdentifier(INFO_FOLDER_MODULE, device->first, 0));
        if (found == device->second.modulesEnd())
        {
            continue;
        }
        for (const module::UpdateTask& task : (*found)->getTasks())
        {
            if (task.getType() == module::TASK_TYPE_COPY_DIR)
            {
                // The source of the copy is taken, not its destination, because the info files are
                // read from the medium.
                infoFolder = task.getSource();
                m_Logger << 2 << "Found version infos for customer-updatable modules at " << infoFolder;
                break;
            }
        }
        // The first device that has the folder module ends the search; later devices are not
        // looked at.
        break;
    }

    for (auto device = m_Plan.devicePlansBegin(); device != m_Plan.devicePlansEnd(); ++device)
    {
        const std::string deviceName = device->first.getName();
        for (auto it = device->second.modulesBegin(); it != device->second.modulesEnd(); ++it)
        {
            const ModuleUpdate& update = **it;
            if (!update.isSelected())
            {
                continue;
            }
            m_Logger << 2 << "Planned Update tasks for device " << deviceName;
            // The key text kept here is what updateVersionsOfCustomerUpdates() later turns back
            // into an identifier to find the module in the plan.
            CustomerUpdateInfo info{device->first, update.toString(), "", "", "", false};
            bool deviceKind = false;
            bool moduleKind = false;
            if (!getCustomerUpdateName(deviceName, info.m_ModuleKey, info.m_Name, deviceKind, moduleKind))
            {
                continue;
            }
            // Set before the info file is opened: m_Found says that a customer module is planned,
            // even if its file is then refused and no record is added.
            m_Found = true;
            m_Logger << 3 << "Found Customer-updatable module : " << info.m_Name;

            const auto infoFile =
                device->second.findModule(ModuleIdentifier(INFO_FILE_MODULE, device->first, 0));
            const std::string path = infoFile != device->second.modulesEnd()
                                         ? (*infoFile)->getCopySource()
                                         : infoFolder + "/" + info.m_Name + "/" + INFO_FILE_NAME;
            // An info file lies on the medium: read through the reader of medium files, so that a
            // pipe cannot hold the download thread and a link cannot make a unit file a version.
            const int fd = utils::LinkFreePath::openForReading(path);
            if (fd < 0)
            {
                // errno is turned into text before anything is logged, since later calls may
                // overwrite it.
                const std::string refusal = utils::LinkFreePath::refusal(path, errno);
                m_Logger << 4 << refusal;
                m_Logger << 4 << "Invalid info file: '" << path << "'"
                         << " for customer-updatable module " << info.m_Name;
                continue;
            }
            if (!readInfoFile(fd, path, info))
            {
                m_Logger << 4 << "Invalid info file: '" << path << "'"
                         << " for customer-updatable module " << info.m_Name;
                continue;
            }
            m_Infos.push_back(info);
        }
    }
}

void CustomerUpdateInfoHandler::updateVersionsOfCustomerUpdates()
{
    const std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_Found)
    {
        m_Logger << 2 << "No customer-updatable modules available. Skip update of Customer Update versions.";
        return;
    }
    for (CustomerUpdateInfo& info : m_Infos)
    {
        const auto device = m_Plan.findDevicePlan(info.m_Device);
        if (device == m_Plan.devicePlansEnd())
        {
            m_Logger << 5 << "updateVersionsOfCustomerUpdates"
                     << "Device not found for customer-updatable module! " << info.m_Device.toString();
            continue;
        }
        const auto module = device->second.findModule(ModuleIdentifier(info.m_ModuleKey, device->first));
        if (module == device->second.modulesEnd())
        {
            m_Logger << 5 << "updateVersionsOfCustomerUpdates"
                     << "Module not found for customer-updatable module! " << info.m_ModuleKey;
            continue;
        }
        // Each finished module starts a pass over all records, so most passes meet modules that
        // are still pending, have failed or are already stored. m_Stored keeps a version from
        // being written again.
        if ((*module)->getUpdateResult() != module::UPDATE_RESULT_UPDATED || info.m_Stored)
        {
            continue;
        }
        if (storeVersionOfCustomerUpdatableModule(info.m_Name, info.m_Version))
        {
            info.m_Stored = true;
            m_Logger << 3 << "updateVersionsOfCustomerUpdates"
                     << "Stored new version information for customer-updatable module " << info.m_Name << ": "
                     << info.m_Version;
        }
        else
        {
            m_Logger << 5 << "updateVersionsOfCustomerUpdates"
                     << "Failed to store new version information for customer-updatable module "
                     << info.m_Name;
        }
    }
}

// Takes no lock itself; updateVersionsOfCustomerUpdates() calls it with m_Mutex held, so the write
// and the read back happen inside that lock.
bool CustomerUpdateInfoHandler::storeVersionOfCustomerUpdatableModule(const std::string& name,
                                                                      const std::string& version)
{
    m_Logger << 1 << "CustomerUpdateInfoHandler::"
             << "storeVersionOfCustomerUpdatableModule"
             << "('" << name << "','" << version << "')";
    std::string error;
    if (!m_DownloadSystem.setCustomerUpdateVersion(name, version, error))
    {
        m_Logger << 5 << "storeVersionOfCustomerUpdatableModule"
                 << "(): "
                 << "Failed to write version to persistence! (" << error << ")";
        return false;
    }
    // Cleared so that the message below can only show an error from reading back.
    error.clear();
    const std::string stored = m_DownloadSystem.getCustomerUpdateVersion(name, error);
    if (stored.empty())
    {
        m_Logger << 5 << "storeVersionOfCustomerUpdatableModule"
                 << "(): "
                 << "Failed to read back version from persistence! (" << error << ")";
        return false;
    }
    // Only the beginning is compared, so a stored text may be longer than the version: for "1.20",
    // a stored "1.20 " passes and a stored "1.2" fails.
    if (stored.compare(0, version.size(), version) == 0)
    {
        return true;
    }
    m_Logger << 5 << "storeVersionOfCustomerUpdatableModule"
             << "(): "
             << "Version was not stored properly: '" << stored << "' != '" << version << "'";
    return false;
}

} // namespace orv::velmora::system::swdownload::customer
