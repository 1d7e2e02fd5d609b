#ifndef KARVEX_PROGRAM_ZURUSERVICE_H
#define KARVEX_PROGRAM_ZURUSERVICE_H

#include "platform/common/time/Clock.h"
#include "platform/common/types/SmartPtr.h"

#include <array>
#include <cstdint>
#include <memory>

namespace orv::common::ipc
{
class Object;
}
namespace orv::common::logging
{
class Logger;
}
namespace orv::system::mcp::client
{
class ServiceControlGeneric;
}
namespace orv::velmora::common
{
class HardwareVersionInfo;
}
namespace orv::velmora::persistence::client
{
class PersClient;
}

namespace orv::velmora::system::swdownload
{
class DownloadManager;
class PersistentDownloadSystem;
class StartupLogConfiguration;
namespace anim
{
class BootAnimFlasher;
}
namespace device
{
class GuardedDownloadDeviceList;
class LocalDevice;
class SdarsDevice;
class SdarsUpdateEventReceiver;
namespace abt
{
class AbtEEpromService;
class AbtManager;
} // namespace abt
namespace most
{
class MostDownloadManager;
}
} // namespace device
namespace diagnosis
{
class ZuruDiagnosis;
}
namespace dsi
{
class ZuruDeviceInfo;
class ZuruDsiState;
class ZuruLogging;
class ZuruProgress;
class ZuruSelection;
} // namespace dsi
namespace gem
{
class ZuruGem;
}
namespace progress
{
class IProgressTracker;
}
namespace rpc
{
class RemoteStatusReceiver;
}
namespace utils
{
class CheckFunctions;
class ItrDownloadObserver;
class ThreadControl;
class ZuruAlive;
class ZuruThreadPool;
} // namespace utils

/**
 * The process: wires every long-lived object of the service in a fixed order, decides from
 * the unit's coding word which device families exist, opens the service towards the HMI,
 * diagnosis and the lifecycle master, and parks the main thread until the service is told to
 * stop. Then it either asks for a restart of the unit (and never returns) or tears
 * everything down in the opposite order.
 *
 * A failure that start-up does not expect of a step (a constructor or a registration that
 * throws) ends the process with a level-6 line and exit code 1: the objects made so far are
 * left as they are, since other threads may already use them. A failure of the shut-down
 * ends it the same way.
 */
class ZuruService
{
public:
    /// The log configuration's first answer is waited for this long before "start ZURU".
    static constexpr uint32_t LOG_CONFIGURATION_WAIT_MS = 2000;
    /// How long start-up gives the SDARS tuner to become ready, in seconds.
    static constexpr unsigned int SDARS_READY_WAIT_S = 10;
    /// The valid boot counter stored once start-up is done.
    static constexpr uint8_t VALID_BOOT_COUNTER = 10;

    /// Coding-word features start-up looks at.
    static constexpr uint64_t FEATURE_MOST = 0x2000000;
    static constexpr uint64_t FEATURE_BLUETOOTH = 0x10000;
    static constexpr uint64_t FEATURE_SDARS = 0x1000;
    static constexpr uint64_t FEATURE_FRONT_CONTROLLER = 0x10;
    static constexpr uint64_t FEATURE_CAN_DIAGNOSIS = 0x8;
    static constexpr uint64_t FEATURE_RER1 = 0x40000;
    static constexpr uint64_t FEATURE_TANDOR = 0x2;

    ZuruService();
    /// The process ends without it after a failed start-up (other threads may still use what
    /// it holds) and after an orderly shut-down, which has destroyed everything already.
    ~ZuruService();
    ZuruService(const ZuruService&) = delete;
    ZuruService& operator=(const ZuruService&) = delete;

    /// Start-up, the wait for termination and the shut-down: the process's exit code (0 after
    /// an orderly end, 1 without the download agent's channel or after a failed step). Never
    /// returns when a restart was requested.
    int run();

private:
    enum TimeStamp
    {
        LOGGER_READY,
        CHANNEL_FOUND,
        ENUMERATION_BEGINS,
        ENUMERATION_ENDS,
        MANAGER_BEGINS,
        MANAGER_READY,
        SERVICES_REGISTERED,
        TIME_STAMP_COUNT
    };

    /// True when the service runs; false when the agent's channel is missing.
    bool startUp();
    void createDevices();
    void createFrontOrDisplayDevices();
    void createPowerDevice();
    void createServices();
    void logStartupFacts() const;
    void waitAndShutDown();
    void destroyInOrder();
    void stamp(TimeStamp which);

    orv::common::time::Clock::timeValue m_Start;
    std::array<uint64_t, TIME_STAMP_COUNT> m_Times;

    // Objects in their order of creation.
    std::unique_ptr<StartupLogConfiguration> m_pLogConfiguration;
    std::unique_ptr<orv::common::logging::Logger> m_pLogger;
    orv::common::ipc::Object* m_pAgentChannel;
    std::shared_ptr<orv::velmora::common::HardwareVersionInfo> m_pFacts;
    std::unique_ptr<device::GuardedDownloadDeviceList> m_pRegistry;
    orv::common::types::SmartPtr<device::most::MostDownloadManager> m_pMostManager;
    orv::common::types::SmartPtr<device::LocalDevice> m_pLocalDevice;
    std::unique_ptr<utils::ZuruThreadPool> m_pPool;
    orv::common::types::SmartPtr<device::SdarsDevice> m_pSdars;
    std::unique_ptr<device::SdarsUpdateEventReceiver> m_pSdarsReceiver;
    orv::common::types::SmartPtr<device::abt::AbtManager> m_pDisplayManager;
    orv::common::types::SmartPtr<device::abt::AbtEEpromService> m_pDisplayEeprom;
    std::shared_ptr<orv::velmora::persistence::client::PersClient> m_pPersClient;
    std::unique_ptr<PersistentDownloadSystem> m_pDownloadSystem;
    std::unique_ptr<progress::IProgressTracker> m_pProgressTracker;
    std::unique_ptr<rpc::RemoteStatusReceiver> m_pRemoteStatus;
    std::unique_ptr<utils::ZuruAlive> m_pAlive;
    std::unique_ptr<utils::ThreadControl> m_pThreadControl;
    std::unique_ptr<DownloadManager> m_pManager;
    std::unique_ptr<anim::BootAnimFlasher> m_pBootAnim;
    std::unique_ptr<diagnosis::ZuruDiagnosis> m_pDiagnosis;
    std::unique_ptr<utils::ItrDownloadObserver> m_pSystemReport;
    std::unique_ptr<gem::ZuruGem> m_pGem;
    std::unique_ptr<dsi::ZuruDsiState> m_pDsiState;
    std::unique_ptr<dsi::ZuruProgress> m_pProgress;
    std::unique_ptr<dsi::ZuruLogging> m_pLogging;
    std::unique_ptr<dsi::ZuruDeviceInfo> m_pDeviceInfo;
    std::unique_ptr<dsi::ZuruSelection> m_pSelection;
    std::unique_ptr<orv::system::mcp::client::ServiceControlGeneric> m_pLifecycle;
    std::unique_ptr<utils::CheckFunctions> m_pChecks;
};

} // namespace orv::velmora::system::swdownload

#endif
