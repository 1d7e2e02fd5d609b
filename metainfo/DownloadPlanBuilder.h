#pragma once

#include "foundation/ini/IniMap.h"
#include "metainfo/ComponentRegister.h"
#include "metainfo/DownloadPlan.h"
#include "metainfo/MetaInfoChecks.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orv::velmora::common
{
class HardwareVersionInfo;
}
namespace orv::velmora::system::swdownload::device
{
class GuardedDownloadDeviceList;
class IDownloadDevice;
} // namespace orv::velmora::system::swdownload::device
namespace orv::velmora::system::swdownload::metainfo
{
class MetaInfoParser;
}

namespace orv::velmora::system::swdownload::schedule
{

/**
 * Turns one release on an update medium into a download plan: reads and checks the release's
 * "metainfo2.txt", starts from the plan of the installed modules, applies the common settings,
 * makes a module update with its tasks for every module section of every registered device in
 * its hardware version, and finishes the plan (tools module, selection, requirements).
 *
 * One builder serves one generation: the flags it reads from the common section are never
 * reset, and after a failed generation it holds a partial plan. No lock and no thread of its
 * own; the registry is read through snapshots.
 */
class DownloadPlanBuilder
{
public:
    using DevicePtr = orv::common::types::SmartPtr<device::IDownloadDevice>;
    using Section = orv::common::ini::IniMap::const_iterator;
    using Keys = orv::common::ini::IniMapSection;
    using TaskList = module::ModuleUpdate::TaskList;
    using SectionParser = void (*)(DownloadPlanBuilder*, DeviceDownloadPlan&, const Section&, DevicePtr);

    /// The unit's program file whose ".orvjversion" section gives the service version.
    static const char* const PROGRAM_FILE;
    /// The largest sum of customer-update bytes per hardware version (1 GiB and 10 KiB).
    static constexpr uint64_t CUSTOMER_UPDATE_LIMIT = 0x40002800;

    /// Over the unit's own hardware facts and root key.
    DownloadPlanBuilder(device::GuardedDownloadDeviceList& deviceList,
                        const metainfo::ComponentRegister& componentRegister);
    /// Over given hardware facts and root key source (a unit without the trusted services).
    DownloadPlanBuilder(device::GuardedDownloadDeviceList& deviceList,
                        const metainfo::ComponentRegister& componentRegister,
                        const orv::velmora::common::HardwareVersionInfo& hardware,
                        metainfo::MetaInfoChecks::RootKeySource rootKeySource);
    DownloadPlanBuilder(const DownloadPlanBuilder&) = delete;
    DownloadPlanBuilder& operator=(const DownloadPlanBuilder&) = delete;

    /**
     * The plan of the release in releaseDirectory on the medium. Throws on every failure with
     * the text of the step that failed (std::runtime_error, IllFormedException,
     * InvalidArgumentException, MetaInfoError); the current plan only gives the target versions
     * of the installed modules it holds.
     */
    DownloadPlan generateDownloadPlan(int medium, const std::string& releaseDirectory,
                                      const std::string& pelixString, const DownloadPlan& current);
    /// One device plan per registered device with its installed modules (status 4, no tasks).
    DownloadPlan generateEmptyDownloadPlan(const DownloadPlan& current);

    /// The service's own version: the "emergency" module of the main unit where "/emmc"
    /// exists, else the ".orvjversion" of PROGRAM_FILE; 0 when neither gives one.
    uint32_t getMyVersion();
    /// Throws when a device section asks for a higher "RequiredVersionOfDM".
    void checkRequiredVersion(uint32_t version);
    /// The customer update of some hardware version sums above CUSTOMER_UPDATE_LIMIT.
    bool exceedsCustomerUpdateLimit(const orv::common::ini::IniMap& ini);
    /// "mapupdate" or "personalpoi" is a section of the description.
    bool containsCustomerUpdate(const orv::common::ini::IniMap& ini);
    /// Same name, hardware index and module type.
    static bool isSameModule(const module::ModuleIdentifier& left, const module::ModuleIdentifier& right);

    // The checks of the description, over the builder's map.
    void checkValidRelease() const;
    bool checkVariant(const Keys& keys, bool variantRequired) const;
    static std::vector<uint8_t> getMetaFileCheckSum(const Keys& common);
    bool isSkippingSignature() const;
    utils::TrustedKey getInitialMetaInfoKey(const std::string& keyFilePath) const;
    std::vector<uint8_t> getMetaFileSignature() const;
    bool checkSignature(const metainfo::MetaInfoParser& parser, const utils::TrustedKey& key,
                        const std::string& pelixString) const;
    bool checkInstallRights(const metainfo::MetaInfoParser& parser, const std::string& pelixString,
                            const std::string& keyFilePath) const;
    /// Stores the signature words in the plan.
    void parseSignatureSection();

    /// The unquoted value; a missing key is empty, or std::runtime_error when mandatory.
    std::string getValue(const Keys& keys, const std::string& key, bool mandatory) const;

    // Module sections.
    void parseIniMap(const metainfo::MetaInfoParser& parser, const std::string& pelixString);
    void parseCommonSection(const metainfo::MetaInfoParser& parser, const std::string& pelixString,
                            bool skipSignature);
    /// modules: what getAvailableModules found.
    void parseDeviceSections(const DevicePtr& device, const std::vector<std::string>& modules);
    static void parseAppSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                const Section& section, DevicePtr device);
    static void parseBoloSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                 const Section& section, DevicePtr device);
    static void parseFileSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                 const Section& section, DevicePtr device);
    static void parseDirSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                const Section& section, DevicePtr device);
    static void parseFileDeleteSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                       const Section& section, DevicePtr device);
    static void parseDirDeleteSection(DownloadPlanBuilder* pBuilder, DeviceDownloadPlan& plan,
                                      const Section& section, DevicePtr device);
    void parseAppBoloSection(DeviceDownloadPlan& plan, const DevicePtr& device, const Section& section,
                             int kind);
    void parseFileDirSection(DeviceDownloadPlan& plan, const DevicePtr& device, const Section& section,
                             int kind);
    void parseDeleteFileDirSection(DeviceDownloadPlan& plan, const DevicePtr& device, const Section& section,
                                   int kind);
    void insertModuleUpdate(DeviceDownloadPlan& plan, const DevicePtr& device, const std::string& moduleName,
                            uint32_t version, uint32_t moduleType, const Keys& keys, const TaskList& tasks);
    void addDeleteTasks(const std::string& value, TaskList& tasks, bool detect, int type);
    void addEntrys(TaskList& tasks, const Keys& keys, int type);
    /// Module names under registered devices, each once whatever its case (first spelling):
    /// the names tried for every device, whose sections are found ignoring case.
    std::vector<std::string> getAvailableModules(const orv::common::ini::IniMap& ini);
    static std::string extractModuleName(const std::string& sectionName);
    static void unifyModuleName(const DevicePtr& device, std::string& moduleName);
    /// The name and keys that apply to a section: its own, or those of its "Link" target.
    std::pair<std::string, Keys> getLinkSection(const Section& section) const;
    std::string getSource(const std::string& key, const std::string& sectionName, const Keys& keys) const;
    static std::vector<std::string> getCheckSums(const Keys& keys);

    // Device section and the end of the build.
    void parseScripts(DeviceDownloadPlan& plan, const DevicePtr& device, const Keys& keys);
    void addScript(const std::string& path, TaskList& tasks, const std::vector<std::string>& checkSums,
                   uint32_t timeout, bool post);
    void handleToolsModule();
    void resolveRequiredComponents();

private:
    /// In a build without signature check a source must be reached below the release folder
    /// without a symbolic link on the way.
    void checkUnsignedSource(const std::string& relativePath) const;

    void fillSectionParsers();
    /// The module name of a section of the device being parsed, in the spelling of its
    /// installed module or else of its first section of that name.
    std::string moduleNameOf(const std::string& sectionName);

    orv::common::logging::Logger m_Logger;
    device::GuardedDownloadDeviceList& m_DeviceList;
    metainfo::ComponentRegister m_ComponentRegister;
    DownloadPlan m_DownloadPlan;
    orv::common::ini::IniMap m_MetaInfo;
    std::string m_MediumPath;
    std::map<std::string, SectionParser> m_SectionParsers;
    bool m_SkipChecksum;
    bool m_SkipFileCopyChecksum;
    std::set<std::string> m_ExclusiveUpdateDevices;
    /// The checks over m_MetaInfo.
    metainfo::MetaInfoChecks m_Checks;
    /// Of the device parseDeviceSections works on: the first spelling of each module name,
    /// found ignoring case.
    std::map<std::string, std::string, orv::common::ini::CaseStringLess> m_DeviceSpellings;
    /// Set when the signature step was skipped for a personal-POI container.
    bool m_SignatureSkipped;
};

} // namespace orv::velmora::system::swdownload::schedule
