/*
 * Turns sections of a release description into module updates with ordered tasks and puts them
 * into a device's plan. The static parsers forward to member parsers, which resolve the section's
 * "Link", drop sections that fail the variant check, read the keys and hand a task list to
 * insertModuleUpdate. That method replaces the update of a module the plan holds or adds a new
 * one. The parsers read builder state that must be set beforehand: the description, the medium
 * path, the skip flags, the exclusive devices and the module spellings. Errors in a section leave
 * as exceptions, with earlier modules already in the plan.
 */
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "files/LinkFreePath.h"
#include "files/PathUtils.h"
#include "files/staged/StagedFiles.h"
#include "foundation/TextUtils.h"
#include "metainfo/DownloadPlanBuilder.h"
#include "metainfo/api/Definitions.h"
#include "platform/common/os/FileDescriptor.h"
#include "state/api/ServicePaths.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::schedule
{

using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using orv::common::ini::CaseStringLess;
using orv::common::ini::IniMap;

namespace
{

// The head unit's own names: flash sections need a destination there, module names are cut.
const char* const MAIN_UNIT_NAMES[] = {"cpu", "cpuplus", "main", "mainplus", "mainstd"};

// A kind has meaning only together with the parser it is passed to: KIND_BOOTLOADER and KIND_FILE
// are both 1. The file, directory and delete kinds are also handed on unchanged as task types, so
// their numbers must not be changed on their own. The application and bootloader kinds just choose
// the default destination and the module type.
enum Kind
{
    KIND_APPLICATION = 0,
    KIND_BOOTLOADER = 1,
    KIND_FILE = 1,
    KIND_DIR = 2,
    KIND_DELETE_FILES = 3,
    KIND_DELETE_DIRS = 4
};

// What an update installs is never taken for the leftover of a cut copy, and removed by a later
// copy of its neighbour: no place it installs to, nor a folder on the way, has a staged name.
void refuseStagedDestination(const std::string& destination, const std::string& section)
{
    if (utils::StagedFiles::hasStagedStep(destination))
    {
        throw std::runtime_error("Destination " + destination + " of " + section +
                                 " has the form of a staged copy");
    }
}

// The match is exact and minds case, so "CPU" does not count as the main unit here although
// section names are found ignoring case.
bool isMainUnit(const std::string& name)
{
    for (const char* mainName : MAIN_UNIT_NAMES)
    {
        if (name == mainName)
        {
            return true;
        }
    }
    return false;
}

// These names get a special type and status in insertModuleUpdate when the plan does not hold them
// yet.
bool isInitialModuleName(const std::string& name)
{
    return name == "InfoFile" || name == "customerupdateinfos";
}

// Works on its own copy, so the caller's string keeps its backslashes.
std::string replaceBackslashes(std::string path)
{
    for (char& c : path)
    {
        if (c == '\\')
        {
            c = '/';
        }
    }
    return path;
}

} // namespace

// Static because the parser table holds plain function pointers; the builder therefore comes in as
// the first argument.
void DownloadPlanBuilder::parseAppSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                          const Section& section, DevicePtr device)
{
    pBuilder->parseAppBoloSection(plan, device, section, KIND_APPLICATION);
}

void DownloadPlanBuilder::parseBoloSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                           const Section& section, DevicePtr device)
{
    pBuilder->parseAppBoloSection(plan, device, section, KIND_BOOTLOADER);
}

void DownloadPlanBuilder::parseFileSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                           const Section& section, DevicePtr device)
{
    pBuilder->parseFileDirSection(plan, device, section, KIND_FILE);
}

void DownloadPlanBuilder::parseDirSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                          const Section& section, DevicePtr device)
{
    pBuilder->parseFileDirSection(plan, device, section, KIND_DIR);
}

void DownloadPlanBuilder::parseFileDeleteSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                                 const Section& section, DevicePtr device)
{
    pBuilder->parseDeleteFileDirSection(plan, device, section, KIND_DELETE_FILES);
}

void DownloadPlanBuilder::parseDirDeleteSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                                const Section& section, DevicePtr device)
{
    pBuilder->parseDeleteFileDirSection(plan, device, section, KIND_DELETE_DIRS);
}

// Plans one flash task, with the deletions it needs in front of it. A missing "Version" or
// "FileSize" throws before the plan is touched, so a section is taken over whole or not at all.
void DownloadPlanBuilder::parseAppBoloSection(DeviceDownloadPlan& plan, const DevicePtr& device,
                                              const Section& section, int kind)
{
    m_Logger << 1 << "parseAppBoloSection called";
    // With a "Link" the module keeps the name of its own section, while the keys and the source
    // folder come from the linked one. Several sections can so share one image under different
    // module names.
    const std::string& ownName = section->first;
    const std::pair<std::string, Keys> link = getLinkSection(section);
    const Keys keys = link.second;
    if (!device)
    {
        return;
    }
    std::string moduleName = moduleNameOf(ownName);
    m_Logger << 2 << "found valid module " << moduleName << " in device "
             << device->getDeviceIdentifier().getName() << ".";
    // Not an error: the section is left out and the plan stays as it was. The module's spelling
    // has been recorded by now, so even a section dropped here can set it for later ones.
    if (!checkVariant(keys, false))
    {
        return;
    }
    const uint32_t version = definitions::toUnsigned(getValue(keys, "Version", true));
    const std::string source = getSource("FileName", link.first, keys);
    std::string destination = getValue(keys, "Destination", false);
    const std::vector<std::string> checkSums = getCheckSums(keys);
    const std::string blockSize = getValue(keys, "CheckSumSize", false);
    const std::string fileSize = getValue(keys, "FileSize", true);
    const std::string checkType = m_SkipChecksum ? "skip" : "CheckReadData";
    // Devices other than the main unit may leave the destination out and get a default that
    // depends on the kind. The main unit has no such default, so there the build stops.
    if (destination.empty())
    {
        const std::string deviceName = device->getDeviceIdentifier().getName();
        if (isMainUnit(deviceName))
        {
            throw std::runtime_error("No Flash Destination in " + ownName);
        }
        destination = kind == KIND_APPLICATION ? device::IDefaultDownloadDevice::defaultApplication
                                               : device::IDefaultDownloadDevice::defaultBootloader;
    }
    // Comes after the default is filled in, so that the check sees the destination the task will
    // really carry.
    refuseStagedDestination(destination, ownName);
    TaskList tasks;
    // The deletions go into the list before the flash task, matching the key's name; keep this
    // order. As detection is on, the type passed here is replaced for every item.
    addDeleteTasks(getValue(keys, "DeleteFilesBeforeCopy", false), tasks, true,
                   module::TASK_TYPE_DELETE_FILE);
    tasks.emplace_back(module::TASK_TYPE_FLASH, source, destination,
                       checksum::CheckSumData(fileSize, checkSums, blockSize, checkType, ""), 0);
    // Has to follow moduleNameOf, which looks up the full name. On the main unit "nav_eu" and
    // "nav_us" keep separate spellings there and both become "nav" only here.
    unifyModuleName(device, moduleName);
    insertModuleUpdate(plan, device, moduleName, version,
                       kind == KIND_APPLICATION ? module::MODULE_TYPE_APPLICATION
                                                : module::MODULE_TYPE_BOOTLOADER,
                       keys, tasks);
}

// Plans one copy task, with its deletions in front. Unlike a flash section it has no default
// destination, and its checksum type comes from the section, not from a fixed word.
void DownloadPlanBuilder::parseFileDirSection(DeviceDownloadPlan& plan, const DevicePtr& device,
                                              const Section& section, int kind)
{
    m_Logger << 1 << "parseFileDirSection called";
    const std::pair<std::string, Keys> link = getLinkSection(section);
    const Keys keys = link.second;
    if (!device || !checkVariant(keys, false))
    {
        return;
    }
    std::string moduleName = moduleNameOf(section->first);
    m_Logger << 2 << "found valid module " << moduleName << " in device "
             << device->getDeviceIdentifier().getName() << ".";
    const uint32_t version = definitions::toUnsigned(getValue(keys, "Version", true));
    const std::string source = getSource("Source", link.first, keys);
    // The prefix is put in front before the staged-name check, so the check covers the full path
    // the task will use.
    const std::string destination = api::getInternalPathPrefix() + getValue(keys, "Destination", false);
    refuseStagedDestination(destination, section->first);
    const std::vector<std::string> checkSums = getCheckSums(keys);
    const std::string blockSize = getValue(keys, "CheckSumSize", false);
    const std::string fileSize = getValue(keys, "FileSize", true);
    const std::string checkPoint = getValue(keys, "CheckPoint", false);
    // File copies have a skip flag of their own; the one for flash tasks has no effect here.
    const std::string checkType = m_SkipFileCopyChecksum ? "skip" : getValue(keys, "CheckType", false);
    TaskList tasks;
    addDeleteTasks(getValue(keys, "DeleteFilesBeforeCopy", false), tasks, true,
                   module::TASK_TYPE_DELETE_FILE);
    // The kind itself is the task type here, whereas a flash section names its task type outright.
    tasks.emplace_back(kind, source, destination,
                       checksum::CheckSumData(fileSize, checkSums, blockSize, checkType, checkPoint), 0);
    unifyModuleName(device, moduleName);
    insertModuleUpdate(plan, device, moduleName, version,
                       kind == KIND_FILE ? module::MODULE_TYPE_FILE_COPY : module::MODULE_TYPE_DIR_COPY, keys,
                       tasks);
}

// Plans deletions only: the paths come from the "Entry" keys, and no version is read, so the
// target version is 0. A section without entries still puts its module into the plan, with an
// empty task list.
void DownloadPlanBuilder::parseDeleteFileDirSection(DeviceDownloadPlan& plan, const DevicePtr& device,
                                                    const Section& section, int kind)
{
    m_Logger << 1 << "parseDeleteFileDirSection called";
    const std::pair<std::string, Keys> link = getLinkSection(section);
    const Keys keys = link.second;
    if (!device || !checkVariant(keys, false))
    {
        return;
    }
    std::string moduleName = moduleNameOf(section->first);
    m_Logger << 2 << "found valid module " << moduleName << " in device "
             << device->getDeviceIdentifier().getName() << ".";
    TaskList tasks;
    addEntrys(tasks, keys, kind);
    unifyModuleName(device, moduleName);
    insertModuleUpdate(plan, device, moduleName, 0,
                       kind == KIND_DELETE_FILES ? module::MODULE_TYPE_FILE_DELETION
                                                 : module::MODULE_TYPE_DIR_DELETION,
                       keys, tasks);
}

// Looks the module up by name, device and type, then either overwrites it or adds it. Both ways
// set the target version and the exclusive flag, so a new property of an update has to be set in
// both.
void DownloadPlanBuilder::insertModuleUpdate(DeviceDownloadPlan& plan, const DevicePtr& device,
                                             const std::string& moduleName, uint32_t version,
                                             uint32_t moduleType, const Keys& keys, const TaskList& tasks)
{
    m_Logger << 1 << "insertModuleUpdate called";
    const DeviceIdentifier identifier = device->getDeviceIdentifier();
    // A plan of another device is logged and left alone; the caller gets no sign that its update
    // was dropped.
    if (plan.getDeviceIdentifier().getName() != identifier.getName())
    {
        m_Logger << 5 << "Device doesn't match DeviceDownloadPlan!";
        return;
    }
    m_Logger << 1 << "Device: " << identifier.toString() << "Type: " << moduleType;
    const bool exclusive = m_ExclusiveUpdateDevices.count(identifier.getName()) != 0;
    // The lookup passes 0 where a new module gets the hardware version of its device.
    const auto found = plan.findModule(ModuleIdentifier(moduleName, identifier, 0, 0, moduleType));
    if (found != plan.modulesEnd())
    {
        m_Logger << 2 << "Update existing module: " << moduleName;
        ModuleUpdate& existing = **found;
        // Keys and tasks are replaced, not merged: when two sections lead to the same module, the
        // later one wins and the tasks of the earlier one are gone.
        existing.setModuleType(moduleType);
        existing.setMetaInfoSection(keys);
        existing.setTasks(tasks);
        existing.setNew(false);
        existing.setUpdateStatus(module::UPDATE_STATUS_SELECTED);
        existing.setTargetVersion(version);
        existing.setExclusive(exclusive);
        return;
    }
    m_Logger << 2 << "Add new module: " << moduleName;
    uint32_t type = moduleType;
    int status = module::UPDATE_STATUS_SELECTED;
    // Such a module is added as a file deletion in the initial state, not as selected, whatever
    // kind of section it came from. The lookup above still used the section's own type.
    if (isInitialModuleName(moduleName))
    {
        type = module::MODULE_TYPE_FILE_DELETION;
        status = module::UPDATE_STATUS_INITIAL;
    }
    // Only the low byte of the hardware version is kept: 0x0112 is stored as 0x12.
    const ModuleIdentifier identity(moduleName, identifier,
                                    static_cast<uint8_t>(device->getDeviceHwVersion() & 0xFF), 0, type);
    ModuleUpdate update(identity, keys, tasks);
    update.setNew(true);
    update.setUpdateStatus(status);
    update.setTargetVersion(version);
    update.setExclusive(exclusive);
    if (!plan.addModule(update))
    {
        throw std::runtime_error("Could not add Module");
    }
}

// Splits a list at ';' and appends one task per path, in the order given. "a;b" and "a;b;" both
// give a and b. An empty item ends the list, so "a;;b" gives a alone, and an empty value gives no
// task.
void DownloadPlanBuilder::addDeleteTasks(const std::string& value, TaskList& tasks, bool detect, int type)
{
    const std::string list = utils::unquote(value);
    size_t start = 0;
    while (start < list.size())
    {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
        {
            end = list.size();
        }
        const std::string item = list.substr(start, end - start);
        if (item.empty())
        {
            break;
        }
        int itemType = type;
        if (detect)
        {
            // The lookup on disk needs the internal form of the path, but the task keeps the path
            // as written, hence the copy. What exists while the plan is built decides the type; a
            // path that is no directory, or does not exist, is planned as a file.
            std::string internal = item;
            utils::toInternalPath(internal);
            itemType = utils::directoryExists(internal) ? module::TASK_TYPE_DELETE_DIR
                                                        : module::TASK_TYPE_DELETE_FILE;
        }
        m_Logger << 2 << "Add 'Delete' task for path '" << item << "' of type " << itemType << ".";
        tasks.emplace_back(itemType, "", item, checksum::CheckSumData(), 0);
        // After the last item this is one past the size, which ends the loop.
        start = end + 1;
    }
}

// Reads "Entry", then "Entry2", "Entry3" and so on up to the first gap. With "Entry" and "Entry3"
// the latter is not reached, "Entry1" is not looked for, and without "Entry" the numbered keys are
// ignored.
void DownloadPlanBuilder::addEntrys(TaskList& tasks, const Keys& keys, int type)
{
    if (keys.find("Entry") == keys.end())
    {
        m_Logger << 4 << "DownloadPlanBuilder::addEntrys: No Entries found in section! :";
        return;
    }
    addDeleteTasks(keys.at("Entry"), tasks, false, type);
    for (unsigned n = 2;; ++n)
    {
        const auto found = keys.find("Entry" + std::to_string(n));
        if (found == keys.end())
        {
            break;
        }
        addDeleteTasks(found->second, tasks, false, type);
    }
}

std::vector<std::string> DownloadPlanBuilder::getAvailableModules(const IniMap& ini)
{
    // One snapshot serves the whole loop, so all sections are judged against the same set of
    // devices.
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    std::vector<std::string> modules;
    // Sections are found ignoring case: names differing only in case would find the same
    // sections twice.
    std::set<std::string, CaseStringLess> seen(CaseStringLess(false));
    for (const auto& section : ini)
    {
        const std::string& name = section.first;
        // A name counts only with two backslashes and a registered device in front. In
        // "main\Nav\3" they stand at 4 and 8, so the module is the 3 characters from position 5,
        // "Nav". The common section or a bare "main" is passed over.
        const size_t first = name.find('\\');
        if (first == std::string::npos)
        {
            continue;
        }
        if (devices.find(DeviceIdentifier(name.substr(0, first))) == devices.end())
        {
            continue;
        }
        const size_t second = name.find('\\', first + 1);
        if (second == std::string::npos)
        {
            continue;
        }
        const std::string module = name.substr(first + 1, second - first - 1);
        // The set filters out repeats while the vector keeps the order and the first spelling.
        if (seen.insert(module).second)
        {
            modules.push_back(module);
        }
    }
    return modules;
}

// Less strict than getAvailableModules: without a second backslash the rest of the name is the
// module, so "main\Nav" gives "Nav". Without a first one the result is empty.
std::string DownloadPlanBuilder::extractModuleName(const std::string& sectionName)
{
    const size_t first = sectionName.find('\\');
    if (first == std::string::npos)
    {
        return std::string();
    }
    const size_t second = sectionName.find('\\', first + 1);
    return sectionName.substr(first + 1,
                              second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string DownloadPlanBuilder::moduleNameOf(const std::string& sectionName)
{
    // "Nav" and "nav" of one device would be two modules that the plan file cannot tell
    // apart; another device's spelling is no concern of this one.
    const std::string name = extractModuleName(sectionName);
    // emplace leaves an existing entry alone and returns it. If "Nav" was stored first, a later
    // "nav" finds that entry and gets "Nav" back.
    return m_DeviceSpellings.emplace(name, name).first->second;
}

// Cuts a main unit's module name at its first underscore, "nav_eu_2" to "nav"; names on other
// devices stay whole.
void DownloadPlanBuilder::unifyModuleName(const DevicePtr& device, std::string& moduleName)
{
    const std::string name = device->getDeviceIdentifier().getName();
    if (isMainUnit(name))
    {
        const size_t underscore = moduleName.find('_');
        if (underscore != std::string::npos)
        {
            moduleName.erase(underscore);
        }
    }
}

// Follows one step only: a "Link" inside the target section is not resolved. The result holds
// copies, so it does not depend on the map afterwards.
std::pair<std::string, DownloadPlanBuilder::Keys>
DownloadPlanBuilder::getLinkSection(const Section& section) const
{
    const auto link = section->second.find("Link");
    if (link == section->second.end())
    {
        return {section->first, section->second};
    }
    std::string target = utils::unquote(link->second);
    // The brackets are optional: "[cpu\nav\1]" has 11 characters, and the 9 inside them are the
    // section name.
    if (target.size() >= 2 && target.front() == '[' && target.back() == ']')
    {
        target = target.substr(1, target.size() - 2);
    }
    const auto found = m_MetaInfo.findSection(target);
    if (found == m_MetaInfo.end())
    {
        // A link to nowhere ends the build, since the section has no other keys to fall back on.
        throw std::runtime_error("Parse error, metafile is corrupt - invalid link");
    }
    return {found->first, found->second};
}

// The file lies in the folder spelled by the section name without its last part: for section
// "cpu\nav\1\default" and the value "app.bin" the result is "cpu/nav/1/app.bin" below the medium
// path. A missing key gives an empty source and no error, but a section name without a backslash
// throws first.
std::string DownloadPlanBuilder::getSource(const std::string& key, const std::string& sectionName,
                                           const Keys& keys) const
{
    const size_t last = sectionName.rfind('\\');
    if (last == std::string::npos)
    {
        throw std::runtime_error("Parse error, metafile is corrupt - invalid section name");
    }
    const auto found = keys.find(key);
    if (found == keys.end())
    {
        return std::string();
    }
    const std::string relative =
        replaceBackslashes(sectionName.substr(0, last) + "/" + utils::unquote(found->second));
    // The check gets the path after its backslashes are turned, so a ".." written with them is
    // seen as a path step too.
    if (m_SignatureSkipped)
    {
        checkUnsignedSource(relative);
    }
    return replaceBackslashes(m_MediumPath) + "/" + relative;
}

// Tests the text of the path first and goes to the disk only if that passes.
void DownloadPlanBuilder::checkUnsignedSource(const std::string& relativePath) const
{
    // What no signature covers may not reach out of the release, neither by ".." nor by a link.
    bool inside = utils::staysInFolder(relativePath);
    if (inside)
    {
        std::string leaf;
        const orv::common::os::FileDescriptor parent(
            utils::LinkFreePath::openParent(m_MediumPath, relativePath, false, leaf));
        // A folder that does not exist leads nowhere outside, so it is accepted here; other
        // failures to open it count as leaving the release. errno must be read before another call
        // can change it.
        if (parent.get() < 0)
        {
            inside = errno == ENOENT;
        }
        else
        {
            struct stat status = {};
            // The last step is examined without following it, otherwise a link would show the type
            // of its target. A missing file is accepted, as above, and an existing one must not be
            // a symbolic link.
            inside = ::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0
                         ? errno == ENOENT
                         : !S_ISLNK(status.st_mode);
        }
    }
    if (!inside)
    {
        m_Logger << 5 << "source '" << relativePath << "' leaves the release folder " << m_MediumPath;
        throw std::runtime_error(metainfo::MetaInfoChecks::TEXT_INVALID_PATH);
    }
}

// The keys run "CheckSum", "CheckSum1", "CheckSum2" and stop at the first gap: the counter is 0
// for the plain key and is raised after each hit. The numbering thus differs from the "Entry"
// keys, whose second is "Entry2". No checksum at all gives an empty list.
std::vector<std::string> DownloadPlanBuilder::getCheckSums(const Keys& keys)
{
    std::vector<std::string> checkSums;
    std::string key = "CheckSum";
    for (unsigned counter = 0;; key = "CheckSum" + std::to_string(counter))
    {
        const auto found = keys.find(key);
        if (found == keys.end())
        {
            break;
        }
        checkSums.push_back(utils::unquote(found->second));
        ++counter;
    }
    return checkSums;
}

// A script enters the plan as a module of its own, with a fixed name, version 0 and a single task.
// Both scripts are optional and independent of each other.
void DownloadPlanBuilder::parseScripts(DeviceDownloadPlan& plan, const DevicePtr& device, const Keys& keys)
{
    m_Logger << 1 << "parseScripts called";
    m_Logger << 1 << "Device name " << device->getDeviceIdentifier().getName();
    const struct
    {
        const char* script;
        const char* maxTime;
        const char* checkSum;
        const char* missing;
        const char* moduleName;
        uint32_t moduleType;
        bool post;
    } kinds[] = {{"scriptPre", "scriptPreMaxTime", "scriptPreChecksum", "No checksum for prescript",
                  "PreScript", module::MODULE_TYPE_PRESCRIPT, false},
                 {"scriptPost", "scriptPostMaxTime", "scriptPostChecksum", "No checksum for postscript",
                  "PostScript", module::MODULE_TYPE_POSTSCRIPT, true}};
    for (const auto& kind : kinds)
    {
        const auto script = keys.find(kind.script);
        if (script == keys.end())
        {
            continue;
        }
        const auto maxTime = keys.find(kind.maxTime);
        // Without a maximum time the task carries a timeout of 0.
        const uint32_t timeout =
            maxTime == keys.end() ? 0 : definitions::toUnsigned(utils::unquote(maxTime->second));
        const auto checkSum = keys.find(kind.checkSum);
        if (checkSum == keys.end())
        {
            // A script without a checksum stops the build; it is not planned unchecked. If the
            // postscript lacks it, the prescript is already in the plan.
            throw std::runtime_error(kind.missing);
        }
        TaskList tasks;
        addScript(m_MediumPath + "/" + utils::unquote(script->second), tasks,
                  {utils::unquote(checkSum->second)}, timeout, kind.post);
        insertModuleUpdate(plan, device, kind.moduleName, 0, kind.moduleType, keys, tasks);
    }
}

void DownloadPlanBuilder::addScript(const std::string& path, TaskList& tasks,
                                    const std::vector<std::string>& checkSums, uint32_t timeout, bool post)
{
    m_Logger << 1 << "addScript called";
    m_Logger << 2 << "addScript: " << path << " with timeout: " << timeout << " (isPost:" << (post ? 1 : 0)
             << ")";
    // The size expected of the script is measured on the medium while the plan is built, as the
    // description is not asked for one. Its content is held to the checksum from the description.
    const int64_t size = utils::getFileSize(path);
    tasks.emplace_back(post ? module::TASK_TYPE_POSTSCRIPT : module::TASK_TYPE_PRESCRIPT, path, "",
                       checksum::CheckSumData(std::to_string(size), checkSums, "", "", ""), timeout);
}

} // namespace orv::velmora::system::swdownload::schedule
