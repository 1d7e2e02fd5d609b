#ifndef KARVEX_CONTROL_CHECKFUNCTIONS_H
#define KARVEX_CONTROL_CHECKFUNCTIONS_H

#include "bus/IComReceive.h"
#include "control/api/CheckResults.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{
class IDefaultDownloadDevice;
}
namespace orv::velmora::system::swdownload::schedule
{
class DownloadPlan;
}
namespace orv::velmora::system::swdownload::observers
{
class ObserverRegistry;
}

namespace orv::velmora::system::swdownload::utils
{

class CheckThreadGuard;
class IDownloadManagerView;
class ZuruThreadPool;

/**
 * The checks after every start of the service: installed software against the last plan,
 * external devices against the stored device table, and the integrity of the installed
 * module files. They run once, on the check worker, and give way to a download through the
 * thread-control lock. Also holds the consistency check of a plan that the HMI asks for.
 */
class CheckFunctions : public orv::communication::IComReceive
{
public:
    /// Longest wait for work handed to the HMI worker; past it the check gives up.
    static constexpr uint32_t WORKER_WAIT_MS = 60000;
    /// The routine's pause between the device check and the integrity check, a second at a time.
    static constexpr unsigned INTEGRITY_CHECK_PAUSE_SECONDS = 180;

    CheckFunctions(IDownloadManagerView& downloadManager, ZuruThreadPool& threadPool,
                   orv::common::types::SmartPtr<device::IDefaultDownloadDevice> localDevice);
    ~CheckFunctions() override;
    CheckFunctions(const CheckFunctions&) = delete;
    CheckFunctions& operator=(const CheckFunctions&) = delete;

    /// Queues the check routine on the check worker when the download state allows it.
    void start();
    /// The check routine: the three checks one after another, each giving way to a download.
    void check();
    /// Takes the root key out of a response to our own outstanding key request.
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    /// The plan the checks compare against: the current one after a download, else the newest
    /// of the history.
    void copyLastDownloadPlanSync(schedule::DownloadPlan& plan);

    /**
     * Whether the current plan can be flashed with its selection: required components present
     * and selected, flash images fitting their areas and addresses. 1 allows the download
     * (downloadAllowed set); 2 an address, boot table or area fault; 0x100 an image too large
     * (moduleName and requiredSize set); 0x2000 a required component missing or unselected.
     */
    static int32_t checkConsistency(IDownloadManagerView& manager, orv::common::logging::Logger& logger,
                                    bool& downloadAllowed, std::string& moduleName, int32_t& requiredSize);

    void checkForIncompatibleSoftware();
    void checkForIncompatibleDevices();
    void integrityCheck(CheckThreadGuard& guard);

    /// A copy of the root key received last.
    std::vector<uint8_t> getPublicKey() const;
    /// Tests inject the key instead of asking the trusted services.
    void setPublicKey(const std::vector<uint8_t>& key);

private:
    bool requestPublicKey();

    orv::common::logging::Logger m_Logger;
    IDownloadManagerView& m_DownloadManager;
    ZuruThreadPool& m_ThreadPool;
    orv::common::types::SmartPtr<device::IDefaultDownloadDevice> m_LocalDevice;
    observers::ObserverRegistry* m_ObserverRegistry;
    // The key arrives on the bus dispatch thread while the check thread waits for it.
    mutable std::mutex m_KeyMutex;
    std::vector<uint8_t> m_PublicKey; // guarded by m_KeyMutex
    bool m_KeyRequested;              // guarded by m_KeyMutex
};

} // namespace orv::velmora::system::swdownload::utils

#endif
