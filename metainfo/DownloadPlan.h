#pragma once

#include "metainfo/DeviceDownloadPlan.h"
#include "metainfo/ModuleSelector.h"
#include "metainfo/ReleaseInfo.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::common::ini
{
class IniFile;
}
namespace orv::velmora::common
{
class HardwareVersionInfo;
}
namespace orv::velmora::system::swdownload::device
{
class DownloadDeviceList;
class IDownloadDevice;
} // namespace orv::velmora::system::swdownload::device

namespace orv::velmora::system::swdownload::schedule
{

/**
 * One whole update: a device plan per device, the release it comes from, the flags that
 * steer the run, the selector that decides which modules are due, and its start and stop
 * times ("2014-03-05 07:04"). Copies share their module updates, so a selection, status or
 * result set through one copy shows in all. Not guarded: one thread at a time works on a
 * plan (the download thread during an update, the HMI worker during selection).
 */
class DownloadPlan
{
public:
    using DevicePlanMap = std::map<device::DeviceIdentifier, DeviceDownloadPlan>;
    using iterator = DevicePlanMap::iterator;
    using const_iterator = DevicePlanMap::const_iterator;

    /// Time text of a plan whose update has not started or stopped yet.
    static const char* const DEFAULT_TIME;

    /// Release "undefined", MU version "----", times DEFAULT_TIME, requirements fulfilled,
    /// other flags clear, a selector that selects every module.
    DownloadPlan();
    /// An empty device plan for every device of the list and the given release; times, CRC
    /// and medium path are empty texts.
    DownloadPlan(const device::DownloadDeviceList& devices, uint32_t medium, const std::string& releaseName,
                 const std::string& muVersion, const std::string& buildNumber,
                 const std::vector<metainfo::ReleaseInfo>& releaseSequence, bool sequenceUpdate);

    std::string getReleaseName() const { return m_ReleaseName; }
    void setReleaseName(const std::string& releaseName) { m_ReleaseName = releaseName; }
    std::vector<metainfo::ReleaseInfo> getReleaseSequence() const { return m_ReleaseSequence; }
    void setReleaseSequence(const std::vector<metainfo::ReleaseInfo>& sequence)
    {
        m_ReleaseSequence = sequence;
    }
    std::string getMuVersion() const { return m_MuVersion; }
    void setMuVersion(const std::string& muVersion) { m_MuVersion = muVersion; }
    std::string getBuildNumber() const { return m_BuildNumber; }
    void setBuildNumber(const std::string& buildNumber) { m_BuildNumber = buildNumber; }
    std::string getStartTime() const { return m_StartTime; }
    /// Stamps the current time (getCurrentTime) and a new run id.
    void setStartTime();
    /// What tells this update's run from every other: the start at full resolution and a
    /// random number. Empty for a plan that has not started and for files that carry none.
    std::string getRunId() const { return m_RunId; }
    /**
     * Whether both plans are of one update run, so that a close repeated after a reset adds
     * no second history entry while two updates always add two: the same run id; when
     * neither has one, the same release name and start time.
     */
    bool isSameRun(const DownloadPlan& other) const;
    std::string getStopTime() const { return m_StopTime; }
    void setStopTime();
    std::string getCrc() const { return m_Crc; }
    void setCrc(const std::string& crc) { m_Crc = crc; }
    uint32_t getMedium() const { return m_Medium; }
    void setMedium(uint32_t medium) { m_Medium = medium; }
    std::string getMediumPath() const { return m_MediumPath; }
    void setMediumPath(const std::string& mediumPath) { m_MediumPath = mediumPath; }
    /// The release description's signature as 32-bit words; not part of the plan file.
    std::vector<uint32_t> getSignature() const { return m_Signature; }
    void setSignature(const std::vector<uint32_t>& signature) { m_Signature = signature; }
    bool isUserDefined() const { return m_UserDefined; }
    void setUserDefined(bool userDefined) { m_UserDefined = userDefined; }
    /// Carried through the plan file only.
    bool isUserUpdate() const { return m_UserUpdate; }
    bool isCustomerUpdateMode() const { return m_CustomerUpdateMode; }
    void setCustomerUpdateMode(bool customerUpdateMode) { m_CustomerUpdateMode = customerUpdateMode; }
    bool areRequirementsFulfilled() const { return m_RequirementsFulfilled; }
    void setRequirementsFulfilled(bool fulfilled) { m_RequirementsFulfilled = fulfilled; }
    bool isSequenceUpdate() const { return m_SequenceUpdate; }
    void setSequenceUpdate(bool sequenceUpdate) { m_SequenceUpdate = sequenceUpdate; }
    const ModuleSelector& getModuleSelector() const { return m_ModuleSelector; }
    void setModuleSelector(const ModuleSelector& selector) { m_ModuleSelector = selector; }
    bool isSkipSaveTrainName() const { return m_SkipSaveTrainName; }
    void setSkipSaveTrainName(bool skip) { m_SkipSaveTrainName = skip; }
    /// Not part of the plan file.
    bool containsCustomerUpdate() const { return m_ContainsCustomerUpdate; }
    void setContainsCustomerUpdate(bool contains) { m_ContainsCustomerUpdate = contains; }
    int getMaxParallelDevices() const { return m_MaxParallelDevices; }
    void setMaxParallelDevices(const int& maxParallelDevices) { m_MaxParallelDevices = maxParallelDevices; }

    int getDevicePlanCount() const { return static_cast<int>(m_DevicePlans.size()); }
    iterator devicePlansBegin() { return m_DevicePlans.begin(); }
    iterator devicePlansEnd() { return m_DevicePlans.end(); }
    const_iterator devicePlansBegin() const { return m_DevicePlans.begin(); }
    const_iterator devicePlansEnd() const { return m_DevicePlans.end(); }
    iterator findDevicePlan(const device::DeviceIdentifier& device) { return m_DevicePlans.find(device); }
    const_iterator findDevicePlan(const device::DeviceIdentifier& device) const
    {
        return m_DevicePlans.find(device);
    }
    bool hasDevicePlan(const device::DeviceIdentifier& device) const
    {
        return m_DevicePlans.count(device) != 0;
    }
    /// Inserts a copy under the device plan's identifier; false, nothing changed, when that
    /// device has a plan already.
    bool addDevicePlan(const DeviceDownloadPlan& devicePlan);
    /// Stores a copy under the device plan's identifier; true when it replaced one.
    bool setDevicePlan(const DeviceDownloadPlan& devicePlan);
    /// Replaces every device plan by an empty one per device of the list.
    void createDevicePlans(const device::DownloadDeviceList& devices);
    /// The module the identity denotes in the plan of the identity's own device (the
    /// default device finds only a plan stored under it), or ModuleUpdate::None.
    module::ModuleUpdate::Ptr findModuleUpdate(const module::ModuleIdentifier& identity) const;
    /// The device names without index, in device order.
    std::vector<std::string> getDeviceNames() const;
    /// The same, of the devices with at least one selected module.
    std::vector<std::string> getSelectedDeviceNames() const;
    /// The device texts (DeviceIdentifier::toString, "most#3") of the devices with at least
    /// one selected module, in device order: what names a device to a registry look-up.
    std::vector<std::string> getSelectedDeviceTexts() const;

    /**
     * Asks the selector about every module of every device in the list and selects or
     * deselects it (modules that are not selectable keep their status; plans of devices
     * missing from the list are left alone). Deletion and script modules of the unit's own
     * (not external) devices go only with other modules of those devices: when such other
     * selectable modules exist but none of them is due, they are deselected too.
     */
    void setSelection(const device::DownloadDeviceList& devices);
    /// The selector's answer for every module of that one device; no deletion/script rule.
    void selectModulesForDevice(const orv::common::types::SmartPtr<device::IDownloadDevice>& device);
    /// DeviceDownloadPlan::setSelected on every device plan.
    void setSelected(bool select);
    /// foldUpdateStatus over the device statuses, device status 14 counting as selected.
    int getUpdateStatus() const;
    /// 3 when any device failed; else 2 when any has 2, 4 or 5; else 1.
    int getUpdateResult() const;

    /// The clock's date and time as "YYYY-MM-DD hh:mm"; a year before 2012 gives the date
    /// 2012-01-01 with the clock's hour and minute.
    std::string getCurrentTime() const;
    /**
     * Records the selected modules of the device that the journal holds no result for as
     * failed: a Start and a Finish entry with result 3 each, and update result 3, so that
     * after a restart they read as failed. Modules with a result are left alone.
     */
    void failDeviceUpdates(const device::DeviceIdentifier& device);

    /**
     * Writes the plan file through the shadow writer, so the file is either the old or the
     * whole new one. Throws, leaving the old file, for a plan the file cannot hold (names
     * that would read back different, two sections of one name) and for a failed write.
     * The unit's hardware version and variant go with it, from its process-wide facts.
     */
    void writeToFile(const std::string& path) const;
    void writeToFile(const std::string& path, const orv::velmora::common::HardwareVersionInfo& facts) const;
    /**
     * Throws std::runtime_error TEXT_NOT_WRITABLE with the reason for a plan writeToFile
     * would refuse: the same sections and keys under the same rules (the unit's hardware
     * facts aside, which are no part of a release). Touches no file.
     */
    void checkWritable() const;
    static const char* const TEXT_NOT_WRITABLE;
    /**
     * A plan read from a plan file of either format. Throws std::runtime_error "failed to
     * parse download plan" for a missing or empty file, the ini reader's errors for text it
     * rejects, and MetaInfoError for numbers and checksums of tasks and section names that
     * cannot be read.
     */
    static DownloadPlan readFromFile(const std::string& path);

private:
    /// Every section and key of the plan file, in file order.
    void addToIni(orv::common::ini::IniFile& ini, const std::string& hwVersion,
                  const std::string& variant) const;
    void readCurrentFormat(const orv::common::ini::IniFile& ini, const orv::common::logging::Logger& logger);
    void readOldFormat(const orv::common::ini::IniFile& ini);

    bool askSelector(device::IDownloadDevice& device, const module::ModuleUpdate& update) const;

    orv::common::logging::Logger m_Logger;
    DevicePlanMap m_DevicePlans;
    std::string m_ReleaseName;
    std::vector<metainfo::ReleaseInfo> m_ReleaseSequence;
    std::string m_MuVersion;
    std::string m_BuildNumber;
    std::string m_StartTime;
    std::string m_RunId;
    std::string m_StopTime;
    std::string m_Crc;
    uint32_t m_Medium;
    std::string m_MediumPath;
    std::vector<uint32_t> m_Signature;
    bool m_UserDefined;
    bool m_UserUpdate;
    bool m_CustomerUpdateMode;
    bool m_RequirementsFulfilled;
    bool m_SequenceUpdate;
    ModuleSelector m_ModuleSelector;
    bool m_SkipSaveTrainName;
    bool m_ContainsCustomerUpdate;
    int m_MaxParallelDevices;
};

} // namespace orv::velmora::system::swdownload::schedule
