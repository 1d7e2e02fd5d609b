#include "metainfo/DownloadPlanBuilder.h"

#include "control/api/DownloadDeviceAdapter.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "control/api/IToolsModuleHolder.h"
#include "files/FileSystem.h"
#include "files/LinkFreePath.h"
#include "files/NumberText.h"
#include "files/PathUtils.h"
#include "files/staged/StagedFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/ini/IniSyntax.h"
#include "metainfo/MetaInfoParser.h"
#include "metainfo/ModuleInfoReader.h"
#include "metainfo/ReadMetaInfoFile.h"
#include "metainfo/api/Definitions.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/utils/FileUtils.h"
#include "state/api/ServicePaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <map>
#include <stdexcept>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::schedule
{

using device::DeviceIdentifier;
using device::IDownloadDevice;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using module::UpdateTask;
using orv::common::ini::CaseStringLess;
using orv::common::ini::IniMap;
using orv::velmora::common::HardwareVersionInfo;

const char* const DownloadPlanBuilder::PROGRAM_FILE = "/orv/bin/swdownload/karvex";

namespace
{

const char* const SECTION_COMMON = "common";
const char* const VALUE_TRUE = "true";
const char* const TEXT_MISSING_VALUE = "missing value in metainfo2.txt";
const char* const MEDIA_PREFIX = "/media/";
const char* const TOOLS_MODULE = "tools";
const char* const EMERGENCY_MODULE = "emergency";
const char* const EMMC_FOLDER = "/emmc";

// The head unit's own names: flash sections need a destination there, module names are cut.
const char* const MAIN_UNIT_NAMES[] = {"cpu", "cpuplus", "main", "mainplus", "mainstd"};
// The main-unit devices that keep a tools module, in the order they are tried.
const char* const TOOLS_DEVICES[] = {"cpu", "cpuplus", "mainstd"};
// The main-unit devices whose emergency module tells the service version, in that order.
const char* const EMERGENCY_DEVICES[] = {"mainstd", "cpuplus", "cpu"};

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

std::string unquotedOrEmpty(const orv::common::ini::IniMapSection& keys, const std::string& key)
{
    const auto found = keys.find(key);
    return found != keys.end() ? utils::unquote(found->second) : std::string();
}

bool isInitialModuleName(const std::string& name)
{
    return name == "InfoFile" || name == "customerupdateinfos";
}

// Leading blanks skipped, digits up to the first other character; 1 when no number is there.
int readParallelDevices(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin)
    {
        return 1;
    }
    if (value > INT_MAX || (errno == ERANGE && value > 0))
    {
        return INT_MAX;
    }
    if (value < INT_MIN || (errno == ERANGE && value < 0))
    {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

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

DownloadPlanBuilder::DownloadPlanBuilder(device::GuardedDownloadDeviceList& deviceList,
                                         const metainfo::ComponentRegister& componentRegister)
    : m_Logger("orv.system.zuru.planbuilder"), m_DeviceList(deviceList),
      m_ComponentRegister(componentRegister), m_MetaInfo("", false), m_SkipChecksum(false),
      m_SkipFileCopyChecksum(false), m_Checks(m_MetaInfo), m_DeviceSpellings(CaseStringLess(false)),
      m_SignatureSkipped(false)
{
    m_Logger << 1 << "DownloadPlanBuilder called";
    fillSectionParsers();
}

DownloadPlanBuilder::DownloadPlanBuilder(device::GuardedDownloadDeviceList& deviceList,
                                         const metainfo::ComponentRegister& componentRegister,
                                         const HardwareVersionInfo& hardware,
                                         metainfo::MetaInfoChecks::RootKeySource rootKeySource)
    : m_Logger("orv.system.zuru.planbuilder"), m_DeviceList(deviceList),
      m_ComponentRegister(componentRegister), m_MetaInfo("", false), m_SkipChecksum(false),
      m_SkipFileCopyChecksum(false), m_Checks(m_MetaInfo, hardware, std::move(rootKeySource)),
      m_DeviceSpellings(CaseStringLess(false)), m_SignatureSkipped(false)
{
    m_Logger << 1 << "DownloadPlanBuilder called";
    fillSectionParsers();
}

void DownloadPlanBuilder::fillSectionParsers()
{
    // Iterated byte-wise ascending: Application, Bootloader, DeleteDirs, DeleteFiles, Dir, File.
    m_SectionParsers = {{"Application", &parseAppSection},
                        {"Bootloader", &parseBoloSection},
                        {"File", &parseFileSection},
                        {"Dir", &parseDirSection},
                        {"DeleteFiles", &parseFileDeleteSection},
                        {"DeleteDirs", &parseDirDeleteSection}};
}

DownloadPlan DownloadPlanBuilder::generateDownloadPlan(int medium, const std::string& releaseDirectory,
                                                       const std::string& pelixString,
                                                       const DownloadPlan& current)
{
    m_Logger << 1 << "generateDownloadPlan called";
    const orv::common::ini::IniSyntax syntax('#', "\r\n", '"', " \t", '=', '[', ']');
    const std::string path = releaseDirectory + "/" + definitions::METAINFO_FILE_NAME;
    if (!orv::common::utils::isFile(path))
    {
        m_Logger << 5 << "DownloadPlanBuilder:: Can not find metainfo2.txt at \"" << path << "\"";
        throw std::runtime_error("Can not find metainfo2.txt");
    }
    if (metainfo::MetaInfoParser::getMetaInfoFileSize(path) > metainfo::MAX_METAINFO_FILE_SIZE)
    {
        m_Logger << 5 << "DownloadPlanBuilder:: metainfo2.txt exceeds size limit of 512kB";
        throw std::runtime_error(metainfo::TEXT_METAINFO_TOO_LARGE);
    }
    metainfo::MetaInfoParser parser(syntax);
    metainfo::readMetaInfoFile(parser, path, m_MetaInfo);
    m_MediumPath = releaseDirectory;
    checkValidRelease();
    m_DownloadPlan = generateEmptyDownloadPlan(current);
    checkRequiredVersion(getMyVersion());

    const Keys& common = m_MetaInfo.getSection(SECTION_COMMON);
    m_DownloadPlan.setReleaseName(getValue(common, "release", true));
    m_DownloadPlan.setMuVersion(getValue(common, "MUVersion", false));
    m_DownloadPlan.setBuildNumber(getValue(common, "OrvBuildNumber", false));
    m_DownloadPlan.setSequenceUpdate(getValue(common, "UseSubDirs", false) == VALUE_TRUE);
    m_DownloadPlan.setMedium(static_cast<uint32_t>(medium));
    m_DownloadPlan.setContainsCustomerUpdate(containsCustomerUpdate(m_MetaInfo));
    if (m_DownloadPlan.containsCustomerUpdate() && exceedsCustomerUpdateLimit(m_MetaInfo))
    {
        m_Logger << 5 << "DownloadPlanBuilder: Customer update exceeds size limit!";
        throw std::runtime_error("Customer update exceeds size limit!");
    }
    const std::string prefix = MEDIA_PREFIX;
    if (releaseDirectory.compare(0, prefix.size(), prefix) == 0)
    {
        const size_t slash = releaseDirectory.find('/', prefix.size());
        if (slash != std::string::npos)
        {
            const std::string mediumPath = releaseDirectory.substr(0, slash);
            m_Logger << 2 << "Medium path: " << mediumPath;
            m_DownloadPlan.setMediumPath(mediumPath);
        }
    }
    parseIniMap(parser, pelixString);
    handleToolsModule();
    m_DownloadPlan.setSelection(m_DeviceList.getDownloadDevices());
    resolveRequiredComponents();
    // The run starts by saving the plan: a release whose plan the file cannot hold is
    // refused now, at selection, not when the run has begun.
    m_DownloadPlan.checkWritable();
    return m_DownloadPlan;
}

DownloadPlan DownloadPlanBuilder::generateEmptyDownloadPlan(const DownloadPlan& current)
{
    m_Logger << 1 << "generateEmptyDownloadPlan called";
    DownloadPlan plan;
    plan.setReleaseName(current.getReleaseName());
    plan.setMuVersion(current.getMuVersion());
    plan.setBuildNumber(current.getBuildNumber());
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    for (const auto& entry : devices)
    {
        IDownloadDevice& device = *entry.second;
        const DeviceIdentifier identifier = device.getDeviceIdentifier();
        std::vector<ModuleIdentifier> installed;
        try
        {
            installed = device.getCurrentSwVersions();
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "Could not retrieve SW Version from device: " << identifier.getName()
                     << " Reason: " << e.what();
        }
        DeviceDownloadPlan devicePlan(identifier);
        const auto currentPlan = current.findDevicePlan(identifier);
        for (const ModuleIdentifier& module : installed)
        {
            ModuleUpdate update(module);
            if (!devicePlan.addModule(update))
            {
                m_Logger
                    << 4 << "generateEmptyDownloadPlan"
                    << ": Duplicate modules, combination of module name and section type have to be unique!"
                    << " Device: " << identifier.toString() << " Module: " << module.toString();
                continue;
            }
            if (currentPlan == current.devicePlansEnd())
            {
                continue;
            }
            const auto known = currentPlan->second.findModule(module);
            if (known != currentPlan->second.modulesEnd())
            {
                const auto added = devicePlan.findModule(module);
                (*added)->setUpdateStatus(module::UPDATE_STATUS_INITIAL);
                (*added)->setTargetVersion((*known)->getTargetVersion());
            }
        }
        if (!plan.addDevicePlan(devicePlan))
        {
            m_Logger << 1 << "generateEmptyDownloadPlan: Adding Device DLP failed";
        }
    }
    return plan;
}

uint32_t DownloadPlanBuilder::getMyVersion()
{
    m_Logger << 1 << "getMyVersion called";
    uint32_t version = 0;
    bool found = false;
    if (orv::common::utils::isDirectory(EMMC_FOLDER))
    {
        const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
        DevicePtr mainUnit;
        for (const char* name : EMERGENCY_DEVICES)
        {
            mainUnit = devices.getDevice(DeviceIdentifier(name, 0));
            if (mainUnit)
            {
                break;
            }
        }
        if (!mainUnit)
        {
            m_Logger << 5 << "Could not retrieve Emergency ZURU Version as there is no master LocalDevice!";
        }
        else
        {
            const std::string name = mainUnit->getDeviceIdentifier().getName();
            try
            {
                bool seen = false;
                for (const ModuleIdentifier& module : mainUnit->getCurrentSwVersions())
                {
                    if (module.getModuleName() == EMERGENCY_MODULE)
                    {
                        version = module.getVersion();
                        m_Logger << 1 << "Found module 'emergency' with version: " << version;
                        found = true;
                        seen = true;
                        break;
                    }
                }
                if (!seen)
                {
                    m_Logger << 3 << "Could not find module 'emergency' of device " << name << "!";
                }
            }
            catch (const std::exception& e)
            {
                m_Logger << 5 << "Could not retrieve SW Versions from device: " << name
                         << " Reason: " << e.what();
            }
        }
    }
    else if (orv::common::utils::fileExists(PROGRAM_FILE))
    {
        try
        {
            const std::string text = utils::readJVersionSection(PROGRAM_FILE);
            m_Logger << 1 << "Read swdownload version from ELF-file: " << text;
            // A program without the section reports no version rather than version 0.
            if (text.empty())
            {
                throw std::runtime_error("no version section");
            }
            version = metainfo::parseVersionNumber(text.c_str());
            found = true;
        }
        catch (const std::exception& e)
        {
            m_Logger << 4 << "Could not read swdownload version from ELF-file: " << e.what();
        }
    }
    if (!found)
    {
        m_Logger << 5 << "Reading current version of version of ZURU failed!";
    }
    m_Logger << 3 << "Current version of ZURU: " << version;
    return version;
}

void DownloadPlanBuilder::checkRequiredVersion(uint32_t version)
{
    m_Logger << 1 << "checkRequiredVersion called";
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    for (const auto& entry : devices)
    {
        const auto section = m_MetaInfo.findSection(entry.first.getName());
        if (section == m_MetaInfo.end())
        {
            continue;
        }
        const auto required = section->second.find("RequiredVersionOfDM");
        if (required == section->second.end())
        {
            continue;
        }
        if (version < definitions::toUnsigned(utils::unquote(required->second)))
        {
            m_Logger << 5
                     << "Can't use Update Container. The current Software Download application is too old: "
                     << version;
            throw std::runtime_error(
                "Can't use Update Container. The current Software Download application is too old.");
        }
    }
}

bool DownloadPlanBuilder::exceedsCustomerUpdateLimit(const IniMap& ini)
{
    m_Logger << 1 << "exceedsCustomerUpdateLimit called";
    std::map<std::string, uint64_t> sums;
    for (const auto& section : ini)
    {
        const std::vector<std::string> parts = utils::split(section.first, '\\');
        if (parts.size() < 3 || parts[0] != "personalpoi")
        {
            continue;
        }
        const std::string size = utils::unquote(section.second.at("FileSize"));
        if (size.empty())
        {
            continue;
        }
        const uint64_t bytes = utils::parseUInt64(size);
        uint64_t& sum = sums[parts[2]];
        // Saturates: two large values must not wrap back below the limit.
        sum = bytes > std::numeric_limits<uint64_t>::max() - sum ? std::numeric_limits<uint64_t>::max()
                                                                 : sum + bytes;
    }
    for (const auto& sum : sums)
    {
        if (sum.second > CUSTOMER_UPDATE_LIMIT)
        {
            return true;
        }
    }
    return false;
}

bool DownloadPlanBuilder::containsCustomerUpdate(const IniMap& ini)
{
    for (const char* name : {"mapupdate", "personalpoi"})
    {
        if (ini.findSection(name) != ini.end())
        {
            m_Logger << 2 << "Download plan contains customer update for device " << name;
            return true;
        }
    }
    return false;
}

bool DownloadPlanBuilder::isSameModule(const ModuleIdentifier& left, const ModuleIdentifier& right)
{
    return left.getModuleName() == right.getModuleName() &&
           left.getHardwareIndex() == right.getHardwareIndex() &&
           left.getModuleType() == right.getModuleType();
}

void DownloadPlanBuilder::checkValidRelease() const
{
    m_Checks.checkValidRelease();
}

bool DownloadPlanBuilder::checkVariant(const Keys& keys, bool variantRequired) const
{
    return m_Checks.checkVariant(keys, variantRequired);
}

std::vector<uint8_t> DownloadPlanBuilder::getMetaFileCheckSum(const Keys& common)
{
    return metainfo::MetaInfoChecks::getMetaFileCheckSum(common);
}

bool DownloadPlanBuilder::isSkippingSignature() const
{
    return m_Checks.isSkippingSignature();
}

utils::TrustedKey DownloadPlanBuilder::getInitialMetaInfoKey(const std::string& keyFilePath) const
{
    return m_Checks.getInitialMetaInfoKey(keyFilePath);
}

std::vector<uint8_t> DownloadPlanBuilder::getMetaFileSignature() const
{
    return m_Checks.getMetaFileSignature();
}

bool DownloadPlanBuilder::checkSignature(const metainfo::MetaInfoParser& parser, const utils::TrustedKey& key,
                                         const std::string& pelixString) const
{
    return m_Checks.checkSignature(parser, key, pelixString);
}

bool DownloadPlanBuilder::checkInstallRights(const metainfo::MetaInfoParser& parser,
                                             const std::string& pelixString,
                                             const std::string& keyFilePath) const
{
    return m_Checks.checkInstallRights(parser, pelixString, keyFilePath);
}

void DownloadPlanBuilder::parseSignatureSection()
{
    m_DownloadPlan.setSignature(m_Checks.parseSignatureSection());
}

std::string DownloadPlanBuilder::getValue(const Keys& keys, const std::string& key, bool mandatory) const
{
    const auto found = keys.find(key);
    if (found != keys.end())
    {
        return utils::unquote(found->second);
    }
    m_Logger << (mandatory ? 5 : 2) << "missing value in metainfo2.txt: " << key;
    if (mandatory)
    {
        throw std::runtime_error(TEXT_MISSING_VALUE);
    }
    return std::string();
}

void DownloadPlanBuilder::parseIniMap(const metainfo::MetaInfoParser& parser, const std::string& pelixString)
{
    m_Logger << 1 << "parseIniMap called";
    parseCommonSection(parser, pelixString, isSkippingSignature());
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    // The same for every device: one walk over the sections, not one per device.
    const std::vector<std::string> modules = getAvailableModules(m_MetaInfo);
    for (const auto& entry : devices)
    {
        parseDeviceSections(entry.second, modules);
    }
}

void DownloadPlanBuilder::parseCommonSection(const metainfo::MetaInfoParser& parser,
                                             const std::string& pelixString, bool skipSignature)
{
    m_Logger << 1 << "parseCommonSection called";
    const Keys& common = m_MetaInfo.getSection(SECTION_COMMON);
    m_DownloadPlan.setModuleSelector(createModuleSelector(common));
    m_DownloadPlan.setSequenceUpdate(getValue(common, "UseSubDirs", false) == VALUE_TRUE);
    if (unquotedOrEmpty(common, "EnableUserDefinedZURUMode") == VALUE_TRUE)
    {
        m_Logger << 3 << "enable user defined selection";
        m_DownloadPlan.setUserDefined(true);
    }
    else
    {
        m_Logger << 3 << "don't enable user defined selection";
        m_DownloadPlan.setUserDefined(false);
    }
    m_DownloadPlan.setSkipSaveTrainName(unquotedOrEmpty(common, "SkipSaveTrainName") == VALUE_TRUE);
    m_SkipFileCopyChecksum = unquotedOrEmpty(common, "SkipFileCopyChecksum") == VALUE_TRUE;
    m_SkipChecksum = unquotedOrEmpty(common, "SkipChecksum") == VALUE_TRUE;
    m_DownloadPlan.setMaxParallelDevices(readParallelDevices(unquotedOrEmpty(common, "MaxParallelDevices")));
    if (common.find("ExclusiveUpdate") != common.end())
    {
        const std::string list = unquotedOrEmpty(common, "ExclusiveUpdate");
        size_t start = 0;
        while (start < list.size())
        {
            size_t end = list.find(',', start);
            if (end == std::string::npos)
            {
                end = list.size();
            }
            const std::string item = list.substr(start, end - start);
            if (item.empty())
            {
                break;
            }
            m_Logger << 2 << "Add device to list of exclusive updates: " << item;
            m_ExclusiveUpdateDevices.insert(item);
            start = end + 1;
        }
    }
    m_DownloadPlan.setCrc(m_Checks.checkMetaFileChecksum(parser));
    m_SignatureSkipped = skipSignature;
    const std::vector<uint32_t> words = m_Checks.checkMetaFileSignature(parser, pelixString, skipSignature);
    if (!skipSignature)
    {
        m_DownloadPlan.setSignature(words);
    }
}

void DownloadPlanBuilder::parseDeviceSections(const DevicePtr& device,
                                              const std::vector<std::string>& modules)
{
    m_Logger << 1 << "parseDeviceSections called";
    const DeviceIdentifier identifier = device->getDeviceIdentifier();
    const uint32_t hwVersion = device->getDeviceHwVersion();
    DeviceDownloadPlan plan(identifier);
    const auto installed = m_DownloadPlan.findDevicePlan(identifier);
    if (installed != m_DownloadPlan.devicePlansEnd())
    {
        plan = installed->second;
    }
    // An installed module keeps its name when a section spells it in another case.
    m_DeviceSpellings.clear();
    for (auto it = plan.modulesBegin(); it != plan.modulesEnd(); ++it)
    {
        m_DeviceSpellings.emplace((*it)->getModuleName(), (*it)->getModuleName());
    }
    const auto deviceSection = m_MetaInfo.findSection(identifier.getName());
    if (deviceSection != m_MetaInfo.end())
    {
        parseScripts(plan, device, deviceSection->second);
    }
    for (const auto& parser : m_SectionParsers)
    {
        for (const std::string& module : modules)
        {
            const std::string name = identifier.getName() + "\\" + module + "\\" + std::to_string(hwVersion) +
                                     "\\default\\" + parser.first;
            const auto section = m_MetaInfo.findSection(name);
            if (section != m_MetaInfo.end())
            {
                parser.second(this, plan, section, device);
            }
        }
    }
    m_DownloadPlan.setDevicePlan(plan);
}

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

void DownloadPlanBuilder::parseAppBoloSection(DeviceDownloadPlan& plan, const DevicePtr& device,
                                              const Section& section, int kind)
{
    m_Logger << 1 << "parseAppBoloSection called";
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
    refuseStagedDestination(destination, ownName);
    TaskList tasks;
    addDeleteTasks(getValue(keys, "DeleteFilesBeforeCopy", false), tasks, true,
                   module::TASK_TYPE_DELETE_FILE);
    tasks.emplace_back(module::TASK_TYPE_FLASH, source, destination,
                       checksum::CheckSumData(fileSize, checkSums, blockSize, checkType, ""), 0);
    unifyModuleName(device, moduleName);
    insertModuleUpdate(plan, device, moduleName, version,
                       kind == KIND_APPLICATION ? module::MODULE_TYPE_APPLICATION
                                                : module::MODULE_TYPE_BOOTLOADER,
                       keys, tasks);
}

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
    const std::string destination = api::getInternalPathPrefix() + getValue(keys, "Destination", false);
    refuseStagedDestination(destination, section->first);
    const std::vector<std::string> checkSums = getCheckSums(keys);
    const std::string blockSize = getValue(keys, "CheckSumSize", false);
    const std::string fileSize = getValue(keys, "FileSize", true);
    const std::string checkPoint = getValue(keys, "CheckPoint", false);
    const std::string checkType = m_SkipFileCopyChecksum ? "skip" : getValue(keys, "CheckType", false);
    TaskList tasks;
    addDeleteTasks(getValue(keys, "DeleteFilesBeforeCopy", false), tasks, true,
                   module::TASK_TYPE_DELETE_FILE);
    tasks.emplace_back(kind, source, destination,
                       checksum::CheckSumData(fileSize, checkSums, blockSize, checkType, checkPoint), 0);
    unifyModuleName(device, moduleName);
    insertModuleUpdate(plan, device, moduleName, version,
                       kind == KIND_FILE ? module::MODULE_TYPE_FILE_COPY : module::MODULE_TYPE_DIR_COPY, keys,
                       tasks);
}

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

void DownloadPlanBuilder::insertModuleUpdate(DeviceDownloadPlan& plan, const DevicePtr& device,
                                             const std::string& moduleName, uint32_t version,
                                             uint32_t moduleType, const Keys& keys, const TaskList& tasks)
{
    m_Logger << 1 << "insertModuleUpdate called";
    const DeviceIdentifier identifier = device->getDeviceIdentifier();
    if (plan.getDeviceIdentifier().getName() != identifier.getName())
    {
        m_Logger << 5 << "Device doesn't match DeviceDownloadPlan!";
        return;
    }
    m_Logger << 1 << "Device: " << identifier.toString() << "Type: " << moduleType;
    const bool exclusive = m_ExclusiveUpdateDevices.count(identifier.getName()) != 0;
    const auto found = plan.findModule(ModuleIdentifier(moduleName, identifier, 0, 0, moduleType));
    if (found != plan.modulesEnd())
    {
        m_Logger << 2 << "Update existing module: " << moduleName;
        ModuleUpdate& existing = **found;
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
    if (isInitialModuleName(moduleName))
    {
        type = module::MODULE_TYPE_FILE_DELETION;
        status = module::UPDATE_STATUS_INITIAL;
    }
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
            std::string internal = item;
            utils::toInternalPath(internal);
            itemType = utils::directoryExists(internal) ? module::TASK_TYPE_DELETE_DIR
                                                        : module::TASK_TYPE_DELETE_FILE;
        }
        m_Logger << 2 << "Add 'Delete' task for path '" << item << "' of type " << itemType << ".";
        tasks.emplace_back(itemType, "", item, checksum::CheckSumData(), 0);
        start = end + 1;
    }
}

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
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    std::vector<std::string> modules;
    // Sections are found ignoring case: names differing only in case would find the same
    // sections twice.
    std::set<std::string, CaseStringLess> seen(CaseStringLess(false));
    for (const auto& section : ini)
    {
        const std::string& name = section.first;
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
        if (seen.insert(module).second)
        {
            modules.push_back(module);
        }
    }
    return modules;
}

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
    return m_DeviceSpellings.emplace(name, name).first->second;
}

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

std::pair<std::string, DownloadPlanBuilder::Keys>
DownloadPlanBuilder::getLinkSection(const Section& section) const
{
    const auto link = section->second.find("Link");
    if (link == section->second.end())
    {
        return {section->first, section->second};
    }
    std::string target = utils::unquote(link->second);
    if (target.size() >= 2 && target.front() == '[' && target.back() == ']')
    {
        target = target.substr(1, target.size() - 2);
    }
    const auto found = m_MetaInfo.findSection(target);
    if (found == m_MetaInfo.end())
    {
        throw std::runtime_error("Parse error, metafile is corrupt - invalid link");
    }
    return {found->first, found->second};
}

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
    if (m_SignatureSkipped)
    {
        checkUnsignedSource(relative);
    }
    return replaceBackslashes(m_MediumPath) + "/" + relative;
}

void DownloadPlanBuilder::checkUnsignedSource(const std::string& relativePath) const
{
    // What no signature covers may not reach out of the release, neither by ".." nor by a link.
    bool inside = utils::staysInFolder(relativePath);
    if (inside)
    {
        std::string leaf;
        const orv::common::os::FileDescriptor parent(
            utils::LinkFreePath::openParent(m_MediumPath, relativePath, false, leaf));
        if (parent.get() < 0)
        {
            inside = errno == ENOENT;
        }
        else
        {
            struct stat status = {};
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
        const uint32_t timeout =
            maxTime == keys.end() ? 0 : definitions::toUnsigned(utils::unquote(maxTime->second));
        const auto checkSum = keys.find(kind.checkSum);
        if (checkSum == keys.end())
        {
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
    const int64_t size = utils::getFileSize(path);
    tasks.emplace_back(post ? module::TASK_TYPE_POSTSCRIPT : module::TASK_TYPE_PRESCRIPT, path, "",
                       checksum::CheckSumData(std::to_string(size), checkSums, "", "", ""), timeout);
}

void DownloadPlanBuilder::handleToolsModule()
{
    m_Logger << 1 << "handleToolsModule called";
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    for (const char* name : TOOLS_DEVICES)
    {
        const DeviceIdentifier identifier(name, 0);
        const auto devicePlan = m_DownloadPlan.findDevicePlan(identifier);
        if (devicePlan == m_DownloadPlan.devicePlansEnd())
        {
            continue;
        }
        m_Logger << 1 << "handleToolsModule:: Found device download plan: " << name;
        const ModuleIdentifier tools(TOOLS_MODULE, identifier, module::MODULE_TYPE_NONE);
        const auto module = devicePlan->second.findModule(tools);
        if (module == devicePlan->second.modulesEnd())
        {
            continue;
        }
        m_Logger << 1 << ":: Found tools module";
        const DevicePtr device = devices.getDevice(identifier);
        if (!device)
        {
            m_Logger << 5 << "handleToolsModule"
                     << "Could not find the master local device!" << name;
        }
        else
        {
            m_Logger << 1 << ":: Found device: " << name;
            auto* pAdapter = dynamic_cast<device::DownloadDeviceAdapter*>(device.get());
            auto* pHolder = pAdapter != nullptr
                                ? dynamic_cast<device::IToolsModuleHolder*>(pAdapter->getDevice())
                                : nullptr;
            if (pHolder != nullptr)
            {
                m_Logger << 2 << ":: Store 'tools'-module for device " << name;
                pHolder->setToolsModule(ModuleUpdate(**module));
            }
        }
        m_Logger << 2 << ":: Remove 'tools' module from download plan";
        devicePlan->second.removeModule(tools);
    }
}

void DownloadPlanBuilder::resolveRequiredComponents()
{
    m_Logger << 1 << "resolveRequiredComponents called";
    // The provider of each component once: the search runs over every module of the plan,
    // whose modules and names this loop does not change.
    std::map<std::string, ModuleUpdate::Ptr> providers;
    for (auto devicePlan = m_DownloadPlan.devicePlansBegin(); devicePlan != m_DownloadPlan.devicePlansEnd();
         ++devicePlan)
    {
        for (auto it = devicePlan->second.modulesBegin(); it != devicePlan->second.modulesEnd(); ++it)
        {
            ModuleUpdate& module = **it;
            const Keys keys = module.getMetaInfoSection();
            if (keys.find("RequiredComponent") == keys.end())
            {
                module.setDependency(ModuleUpdate::None);
                continue;
            }
            const std::string component = unquotedOrEmpty(keys, "RequiredComponent");
            const std::string version = unquotedOrEmpty(keys, "RequiredVersion");
            m_Logger << 3 << module.getModuleName() << " needs " << component << " : " << version;
            if (m_ComponentRegister.isAvailable(component, version))
            {
                module.setDependency(ModuleUpdate::None);
                m_Logger << 3 << component << " is available";
                continue;
            }
            auto known = providers.find(component);
            if (known == providers.end())
            {
                known =
                    providers
                        .emplace(component, m_ComponentRegister.findModuleUpdate(component, m_DownloadPlan))
                        .first;
            }
            ModuleUpdate::Ptr provider = known->second;
            if (provider == ModuleUpdate::None)
            {
                provider = ModuleUpdate::NotPresent;
            }
            module.setDependency(provider);
            m_Logger << 3 << provider->getModuleName() << " needs to be installed";
            if (provider == ModuleUpdate::NotPresent)
            {
                continue;
            }
            const ModuleUpdate::Ptr inPlan = m_DownloadPlan.findModuleUpdate(*provider);
            if (inPlan == ModuleUpdate::None || inPlan->getUpdateStatus() == module::UPDATE_STATUS_INITIAL)
            {
                module.setSelected(false);
                m_DownloadPlan.setRequirementsFulfilled(false);
                m_Logger << 4 << provider->getModuleName()
                         << " is not available in current update container, deselecting "
                         << module.getModuleName();
            }
        }
    }
}

} // namespace orv::velmora::system::swdownload::schedule
