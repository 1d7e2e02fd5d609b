/*
 * Turns a release directory's metainfo2.txt into a DownloadPlan for the devices of this unit.
 * generateDownloadPlan drives everything: it loads the text into m_MetaInfo, refuses unsuitable
 * releases, starts m_DownloadPlan from the installed modules, merges in the common and device
 * sections, and finally settles selection and dependencies. The steps communicate through
 * m_MetaInfo and m_DownloadPlan, so their order matters and the parsing methods rely on both being
 * filled. A failed requirement ends the run with an exception, while a device that cannot report
 * its modules is only logged.
 */
#include "metainfo/DownloadPlanBuilder.h"

#include "control/api/DownloadDeviceAdapter.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IToolsModuleHolder.h"
#include "files/FileSystem.h"
#include "files/NumberText.h"
#include "foundation/TextUtils.h"
#include "foundation/ini/IniSyntax.h"
#include "metainfo/MetaInfoParser.h"
#include "metainfo/ModuleInfoReader.h"
#include "metainfo/ReadMetaInfoFile.h"
#include "metainfo/api/Definitions.h"
#include "platform/common/utils/FileUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>

namespace orv::velmora::system::swdownload::schedule
{

using device::DeviceIdentifier;
using device::IDownloadDevice;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using orv::common::ini::CaseStringLess;
using orv::common::ini::IniMap;
using orv::velmora::common::HardwareVersionInfo;

// Read by getMyVersion for the version of this program when the unit has no emmc folder.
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

// The main-unit devices that keep a tools module, in the order they are tried.
const char* const TOOLS_DEVICES[] = {"cpu", "cpuplus", "mainstd"};
// The main-unit devices whose emergency module tells the service version, in that order.
const char* const EMERGENCY_DEVICES[] = {"mainstd", "cpuplus", "cpu"};

// A missing key and an empty value look the same to the caller, and neither is logged. Use
// getValue where absence must be logged or refused.
std::string unquotedOrEmpty(const orv::common::ini::IniMapSection& keys, const std::string& key)
{
    const auto found = keys.find(key);
    return found != keys.end() ? utils::unquote(found->second) : std::string();
}

// Leading blanks skipped, digits up to the first other character; 1 when no number is there.
int readParallelDevices(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // make a good number look out of range.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin)
    {
        return 1;
    }
    // Both tests are needed: where long is wider than int, a value such as 3000000000 is caught by
    // the comparison; where it is not, strtol returns LONG_MAX and only ERANGE tells. Text such as
    // "4 devices" passes as 4, and zero or negative numbers are returned unchanged.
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
} // namespace

DownloadPlanBuilder::DownloadPlanBuilder(device::GuardedDownloadDeviceList& deviceList,
                                         const metainfo::ComponentRegister& componentRegister)
    : m_Logger("orv.system.zuru.planbuilder"), m_DeviceList(deviceList),
      m_ComponentRegister(componentRegister), m_MetaInfo("", false), m_SkipChecksum(false),
      m_SkipFileCopyChecksum(false), m_Checks(m_MetaInfo), m_DeviceSpellings(CaseStringLess(false)),
      m_SignatureSkipped(false)
{
    m_Logger << 1 << "DownloadPlanBuilder called";
    // parseDeviceSections walks this table, so with an empty one no module section would be read.
    fillSectionParsers();
}

// Differs from the other constructor only in what m_Checks receives: the hardware facts and the
// source of the root key are supplied by the caller.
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

// Each key is the last part of a section name and each value the function that reads such a
// section. The walk over the table fixes the processing order: for one device, the Application
// sections of all modules are handled before the first Bootloader section. The order in which the
// entries are written here has no effect.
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

// Throws when the release is refused, so a plan is returned only if every check passed. By then
// m_MetaInfo, and possibly m_DownloadPlan, already hold data of the refused release. The current
// plan contributes the target versions of modules that are still installed.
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
    // The size is tested before parsing, so an oversized file is refused without its content being
    // read into m_MetaInfo.
    if (metainfo::MetaInfoParser::getMetaInfoFileSize(path) > metainfo::MAX_METAINFO_FILE_SIZE)
    {
        m_Logger << 5 << "DownloadPlanBuilder:: metainfo2.txt exceeds size limit of 512kB";
        throw std::runtime_error(metainfo::TEXT_METAINFO_TOO_LARGE);
    }
    metainfo::MetaInfoParser parser(syntax);
    metainfo::readMetaInfoFile(parser, path, m_MetaInfo);
    m_MediumPath = releaseDirectory;
    // Runs once m_MetaInfo is filled and before m_DownloadPlan is replaced, so a release refused
    // here leaves the previous plan in place.
    checkValidRelease();
    // Replaces the whole plan. Anything set on m_DownloadPlan before this point would be lost, so
    // the setters follow it.
    m_DownloadPlan = generateEmptyDownloadPlan(current);
    // Comes before the device sections are interpreted, so a container that demands a newer
    // program is refused before this one tries to read its modules.
    checkRequiredVersion(getMyVersion());

    const Keys& common = m_MetaInfo.getSection(SECTION_COMMON);
    // Overwrites the names generateEmptyDownloadPlan took from the current plan. A missing release
    // name throws; a missing version or build number becomes an empty text.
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
    // Only releases below the media folder get a medium path, cut at the first slash after the
    // mount name. For "/media/usb0/release" the prefix takes 7 characters, the search finds the
    // slash at index 11, and the result is "/media/usb0". For "/media/usb0" itself there is no
    // further slash and the path is not set.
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
    // Has to follow the parsing, so that the tools module carries what the release says about it,
    // and precede the selection, so that the removed module is not offered to the selector.
    handleToolsModule();
    m_DownloadPlan.setSelection(m_DeviceList.getDownloadDevices());
    // Reads the update statuses that setSelection has just settled and may deselect modules again.
    // Run the other way round, the selection could undo those deselections.
    resolveRequiredComponents();
    // The run starts by saving the plan: a release whose plan the file cannot hold is
    // refused now, at selection, not when the run has begun.
    m_DownloadPlan.checkWritable();
    // The returned copy shares its module updates with m_DownloadPlan, so a status set through one
    // shows in the other.
    return m_DownloadPlan;
}

// Empty means without updates: each device gets a plan holding its installed modules. These are
// the base that parseDeviceSections later extends with the sections of the release.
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
            // If the device throws, the list stays empty and the device still gets a plan, only
            // without installed modules. One unreachable device therefore does not stop the
            // others.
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
            // The first module of a name and type wins. The duplicate is skipped entirely, so it
            // cannot touch the target version of the one already stored.
            if (!devicePlan.addModule(update))
            {
                m_Logger
                    << 4 << "generateEmptyDownloadPlan"
                    << ": Duplicate modules, combination of module name and section type have to be unique!"
                    << " Device: " << identifier.toString() << " Module: " << module.toString();
                continue;
            }
            // A device unknown to the current plan has no target versions to take over; its
            // installed modules are kept as they are.
            if (currentPlan == current.devicePlansEnd())
            {
                continue;
            }
            const auto known = currentPlan->second.findModule(module);
            if (known != currentPlan->second.modulesEnd())
            {
                // Looks up the entry held by the plan, because that is the one to be changed
                // rather than the local update. Only the target version is carried over; the
                // status is reset so that an earlier selection or result does not leak into the
                // new plan.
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

// Returns 0 when no version can be found, and does not throw for a device or file that fails. With
// an emmc folder the version is that of the installed emergency module; without one it is read
// from the program file.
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
            // The first device present decides. If it has no emergency module, the later names are
            // not tried and the version stays 0.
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
                // Caught a few lines below, so it ends as a warning with found still false.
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

// Compares one program version with the demand in each present device's own section; sections of
// devices this unit does not have are ignored. An equal version passes: with version 120, a demand
// of 120 is accepted and 121 throws. When getMyVersion found nothing the version is 0, so any
// demand above 0 refuses the release.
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

// Adds up the FileSize values separately for each third part of the section name, the place where
// parseDeviceSections puts the hardware version. With sizes 300 for personalpoi\a\10\default\File,
// 200 for personalpoi\b\10\default\File and 400 for personalpoi\a\11\default\File, the sums are
// 500 for "10" and 400 for "11". Each sum is held against the limit on its own, since a device
// reads the sections of one hardware version.
bool DownloadPlanBuilder::exceedsCustomerUpdateLimit(const IniMap& ini)
{
    m_Logger << 1 << "exceedsCustomerUpdateLimit called";
    std::map<std::string, uint64_t> sums;
    for (const auto& section : ini)
    {
        const std::vector<std::string> parts = utils::split(section.first, '\\');
        // Names with fewer than three parts, such as the plain device section, describe no module
        // and carry no size to count.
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
        // A sum exactly at the limit is still accepted.
        if (sum.second > CUSTOMER_UPDATE_LIMIT)
        {
            return true;
        }
    }
    return false;
}

// Looks for the bare device section, not for module sections below it; either of the two names is
// enough.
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

// Device and version are left out of the comparison, so two versions of one module count as the
// same.
bool DownloadPlanBuilder::isSameModule(const ModuleIdentifier& left, const ModuleIdentifier& right)
{
    return left.getModuleName() == right.getModuleName() &&
           left.getHardwareIndex() == right.getHardwareIndex() &&
           left.getModuleType() == right.getModuleType();
}

// This and the wrappers down to parseSignatureSection hold no logic of their own; the rules are in
// m_Checks, and a change to them belongs there.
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

// Of these wrappers the one that changes the builder: the signature words go into m_DownloadPlan.
void DownloadPlanBuilder::parseSignatureSection()
{
    m_DownloadPlan.setSignature(m_Checks.parseSignatureSection());
}

// Only a missing key counts as missing. A key that is present with an empty value returns an empty
// text, even when it is mandatory.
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
    // The common section goes first because it holds the checksum and signature checks: if one of
    // them throws, no device section has been merged into the plan.
    parseCommonSection(parser, pelixString, isSkippingSignature());
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    // The same for every device: one walk over the sections, not one per device.
    const std::vector<std::string> modules = getAvailableModules(m_MetaInfo);
    for (const auto& entry : devices)
    {
        parseDeviceSections(entry.second, modules);
    }
}

// Copies the release-wide switches into the plan and then checks the file itself. A switch is on
// only for the exact text "true"; a missing key or another spelling turns it off.
void DownloadPlanBuilder::parseCommonSection(const metainfo::MetaInfoParser& parser,
                                             const std::string& pelixString, bool skipSignature)
{
    m_Logger << 1 << "parseCommonSection called";
    const Keys& common = m_MetaInfo.getSection(SECTION_COMMON);
    // The selector must be in the plan before setSelection runs, which asks it about each module.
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
    // This flag and the next stay in the builder and are not part of the plan.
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
            // An empty item ends the list: "cpu,,mainstd" adds only cpu. Items are taken as
            // written, so a blank after a comma becomes part of the name.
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
    // With the signature skipped the returned words are dropped, and the plan's signature stays as
    // it was.
    if (!skipSignature)
    {
        m_DownloadPlan.setSignature(words);
    }
}

// Works on a local plan that starts from the device's installed modules, lets the section parsers
// change and extend it, and stores it back at the end. If a parser throws, the stored plan is not
// replaced.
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
            // Only an exact hardware version matches. For device cpu, module emergency, version 12
            // and kind Dir the name is cpu\emergency\12\default\Dir; a section for version 13 is
            // passed over without a message.
            const std::string name = identifier.getName() + "\\" + module + "\\" + std::to_string(hwVersion) +
                                     "\\default\\" + parser.first;
            const auto section = m_MetaInfo.findSection(name);
            if (section != m_MetaInfo.end())
            {
                // The parsers are plain function pointers, so the builder is handed over
                // explicitly to give them access to its state.
                parser.second(this, plan, section, device);
            }
        }
    }
    // Needed because the parsers worked on the local plan; it takes the place of the one stored
    // for this device.
    m_DownloadPlan.setDevicePlan(plan);
}

// Takes the tools module out of the plan, so it is not updated like other modules, and hands it to
// the device that can keep it. Every listed device is handled, not just the first one found.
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
            // Two steps are needed: the list holds adapters, and the holder interface is looked
            // for on the device behind the adapter. Either cast may give null, and then the module
            // is not handed over.
            auto* pAdapter = dynamic_cast<device::DownloadDeviceAdapter*>(device.get());
            auto* pHolder = pAdapter != nullptr
                                ? dynamic_cast<device::IToolsModuleHolder*>(pAdapter->getDevice())
                                : nullptr;
            if (pHolder != nullptr)
            {
                m_Logger << 2 << ":: Store 'tools'-module for device " << name;
                // Passes a new ModuleUpdate built from the plan's entry, because that entry is
                // removed right afterwards.
                pHolder->setToolsModule(ModuleUpdate(**module));
            }
        }
        m_Logger << 2 << ":: Remove 'tools' module from download plan";
        // Removes the module whether or not a holder took it. The iterator found above must not be
        // used after this.
        devicePlan->second.removeModule(tools);
    }
}

// Gives each module of the plan one of three dependencies: None when it needs nothing or the
// component is already available, NotPresent when no module of the plan provides it, otherwise the
// providing module. A provider that is not due for update makes the dependent module deselected
// and clears the plan's requirements flag. The flag is only ever cleared here, never set.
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
            // The key is the component alone, since the search does not use the required version.
            // A search without a result is stored as well, so it is not repeated for the next
            // module.
            auto known = providers.find(component);
            if (known == providers.end())
            {
                known =
                    providers
                        .emplace(component, m_ComponentRegister.findModuleUpdate(component, m_DownloadPlan))
                        .first;
            }
            // A local copy of the pointer: replacing None by NotPresent below leaves the stored
            // entry unchanged, and the next module goes through the same translation.
            ModuleUpdate::Ptr provider = known->second;
            if (provider == ModuleUpdate::None)
            {
                provider = ModuleUpdate::NotPresent;
            }
            module.setDependency(provider);
            m_Logger << 3 << provider->getModuleName() << " needs to be installed";
            // No module could be selected to meet the demand, so NotPresent is the only mark made;
            // selection and requirements flag stay as they are.
            if (provider == ModuleUpdate::NotPresent)
            {
                continue;
            }
            const ModuleUpdate::Ptr inPlan = m_DownloadPlan.findModuleUpdate(*provider);
            // The initial status means the provider is merely installed and not selected, so the
            // component would still be missing after the update.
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
