#ifndef KARVEX_CONTROL_API_TESTSUPPORT_FAKEEXTERNALDOWNLOADDEVICE_H
#define KARVEX_CONTROL_API_TESTSUPPORT_FAKEEXTERNALDOWNLOADDEVICE_H

#include "control/api/IDownloadDevice.h"
#include "control/api/IExternalDevice.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"

#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::test
{

/**
 * A device that updates its modules itself over an outside bus (as a MOST device or the
 * extended-CAN display): flashModules gives every module the scripted result and returns the
 * scripted retry code, logging the module keys it was given.
 */
class FakeExternalDownloadDevice : public IDownloadDevice, public IExternalDevice
{
public:
    FakeExternalDownloadDevice(const std::string& name, int busKind,
                               const std::vector<module::ModuleIdentifier>& installed = {});

    FakeReadiness& readiness() { return m_Readiness; }
    /// The update result every module gets (2 at first) and the retry code returned (2 at first).
    void setResults(int moduleResult, int retryCode);
    void setDownloadType(int type);
    /// One entry per flashModules call: the module keys joined by blanks.
    std::vector<std::string> getFlashCalls() const;

    int flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                     progress::IProgressTracker& tracker) override;
    DeviceIdentifier getDeviceIdentifier() override { return m_Identifier; }
    int getDeviceState() override { return m_Readiness.query(); }
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override;
    uint32_t getDeviceHwVersion() override { return 1; }
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override { return m_Installed; }
    /// Ignored, as by the devices that update themselves.
    void setDeviceFlag(bool) override {}
    bool isExternal() override { return true; }
    ExternalDeviceInfo getExternalDeviceInfo() override;
    int getBusKind() override { return m_BusKind; }

private:
    const DeviceIdentifier m_Identifier;
    const int m_BusKind;
    const std::vector<module::ModuleIdentifier> m_Installed;
    FakeReadiness m_Readiness;
    mutable std::mutex m_Mutex; // guards the fields below
    int m_ModuleResult;
    int m_RetryCode;
    int m_DownloadType;
    std::vector<std::string> m_FlashCalls;
};

} // namespace orv::velmora::system::swdownload::device::test

#endif
