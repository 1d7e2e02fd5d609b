/*
 * Runs the software-download service from start to end on the main thread. run() calls startUp(),
 * which connects the bus, the log and the download agent's channel and reads the unit's features;
 * createDevices() then fills the registry and createServices() builds the manager and what answers
 * the HMI, diagnosis and lifecycle. waitAndShutDown() blocks until termination, then asks for a
 * restart or destroys the objects. Several objects hold references or bare pointers to earlier
 * ones, so the order of creation and destruction matters. An exception that a step does not catch
 * itself ends in run() as exit code 1.
 */
#include "program/ZuruService.h"

#include "bus/ICommunicationClient.h"
#include "bus/lifecycle/ServiceControlGeneric.h"
#include "bus/persistence/client/GEMEvents.h"
#include "bus/persistence/client/PersClient.h"
#include "bus/persistence/common/PersMessage.h"
#include "control/CheckFunctions.h"
#include "control/DownloadManager.h"
#include "control/DownloadManagerServices.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/AbtEEpromService.h"
#include "devices/can/AbtManager.h"
#include "devices/cocontroller/FrontDevice.h"
#include "devices/cocontroller/FrontDeviceComponent.h"
#include "devices/cocontroller/ProximityControllerDevice.h"
#include "devices/cocontroller/TouchControllerDevice.h"
#include "devices/local/BluetoothDevice.h"
#include "devices/local/BootAnimFlasher.h"
#include "devices/local/LocalDevice.h"
#include "devices/local/PowerDevice.h"
#include "devices/local/RemoteStatusReceiver.h"
#include "devices/local/RpcDeviceEnumeration.h"
#include "devices/local/RpcProtocol.h"
#include "devices/local/SdarsDevice.h"
#include "devices/local/SdarsUpdateEventReceiver.h"
#include "devices/most/MostDownloadManager.h"
#include "diagnosis/ItrDownloadObserver.h"
#include "diagnosis/ZuruDiagnosis.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "hmi/services/DsiProgressTracker.h"
#include "hmi/services/ZuruDeviceInfo.h"
#include "hmi/services/ZuruDsiState.h"
#include "hmi/services/ZuruLogging.h"
#include "hmi/services/ZuruProgress.h"
#include "hmi/services/ZuruSelection.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/logging/Logger.h"
#include "program/StartupLogConfiguration.h"
#include "state/HardwareVersionInfo.h"
#include "state/HardwareVersionInfoImpl.h"
#include "state/PersistentDownloadSystem.h"
#include "state/ZuruAlive.h"
#include "state/ZuruGem.h"

#include <exception>
#include <stdexcept>
#include <string>

using orv::common::logging::Logger;
using orv::common::time::Clock;
using orv::common::types::SmartPtr;

namespace orv::velmora::system::swdownload
{

namespace
{
// The levels streamed into this logger rise with severity: the process tests see 1 as TRACE, 2 as
// DEBUG, 3 as INFO, 5 as ERROR and 6 as FATAL.
const char* const LOGGER_NAME = "orv.system.zuru";

// The conversion from a device's own pointer type to the interface's happens in the argument, at
// the call.
SmartPtr<device::IDefaultDownloadDevice> asTaskDevice(const SmartPtr<device::IDefaultDownloadDevice>& device)
{
    return device;
}

// A named IPC object that nobody serves ends start-up here rather than in the first client
// that would assert on it.
void requireChannel(const char* pName, const char* pWhat)
{
    // Only a probe: an object that is found is given back below and not kept.
    orv::common::ipc::Object* pObject = orv::common::ipc::getNamedObject(pName);
    if (pObject == nullptr)
    {
        // run() puts its prefix before this text, as in "Unable to start ZURU: no persistence
        // master (orv.persmaster.tx), terminate!".
        throw std::runtime_error(std::string("no ") + pWhat + " (" + pName + ")");
    }
    orv::common::ipc::unlinkObject(pObject);
}
} // namespace

ZuruService::ZuruService() : m_Start(), m_Times(), m_pAgentChannel(nullptr) {}

// Defined here because the header only declares the member types, and unique_ptr needs them
// complete to delete them.
ZuruService::~ZuruService() = default;

int ZuruService::run()
{
    // Names the phase for the handlers below; it changes once start-up is through, so a late
    // exception is reported as a failed end.
    const char* pFailed = "Unable to start ZURU: ";
    try
    {
        if (!startUp())
        {
            return 1;
        }
        pFailed = "Unable to end ZURU: ";
        waitAndShutDown();
        return 0;
    }
    catch (const std::exception& e)
    {
        // Uses a logger of its own, since m_pLogger is still null when an early step of start-up
        // throws.
        Logger(LOGGER_NAME) << 6 << pFailed << e.what() << ", terminate!";
    }
    catch (...)
    {
        Logger(LOGGER_NAME) << 6 << pFailed << "unknown exception, terminate!";
    }
    return 1;
}

// Counts from m_Start, which startUp() therefore sets before anything else.
void ZuruService::stamp(TimeStamp which)
{
    m_Times[which] = Clock::getElapsedTimeMillis(m_Start);
}

bool ZuruService::startUp()
{
    m_Start = Clock::getSystemTimeValue();
    // Comes before the log objects: without the bus no line reaches the log server.
    orv::communication::ICommunicationClient::getInstance()->connect("ZURU", nullptr, true);

    m_pLogConfiguration = std::make_unique<StartupLogConfiguration>();
    // The result is not looked at: with no answer in time, start-up goes on under the built-in log
    // configuration.
    m_pLogConfiguration->waitForConfiguration(LOG_CONFIGURATION_WAIT_MS);
    m_pLogger = std::make_unique<Logger>(LOGGER_NAME);
    *m_pLogger << 1 << "start ZURU";
    stamp(LOGGER_READY);

    m_pAgentChannel = orv::common::ipc::getNamedObject(rpc::protocol::CHANNEL_NAME);
    if (m_pAgentChannel == nullptr)
    {
        *m_pLogger << 6 << "Unable to connect to swdownload communication, terminate!";
        // This failure returns instead of throwing, so run() adds no second fatal line. Only the
        // two log objects exist by now, and they go in reverse order.
        m_pLogger.reset();
        m_pLogConfiguration.reset();
        return false;
    }
    stamp(CHANNEL_FOUND);
    // The unit facts and the unit-state store read the persistence master.
    requireChannel(orv::velmora::persistence::common::PersMessage::MASTER_NAME, "persistence master");

    m_pFacts = std::make_shared<orv::velmora::common::HardwareVersionInfo>(
        orv::velmora::common::HardwareVersionInfoImpl::EEPROM_INI_PATH);
    m_pRegistry = std::make_unique<device::GuardedDownloadDeviceList>();
    // Created before the first device is registered, an order the process tests check. Without the
    // feature the pointer stays empty.
    if (m_pFacts->hasFeature(FEATURE_MOST))
    {
        m_pMostManager = device::most::createMostDownloadManager(*m_pRegistry, *m_pLogger);
    }
    // Must come before createServices(), which uses the running pool, m_pLocalDevice and
    // m_pDisplayEeprom.
    createDevices();
    createServices();
    return true;
}

// The order of registration is visible in the log and checked by the process tests: cpuplus,
// bluetooth, front, touch, prox, powerc, then the agent's remote devices. The SDARS tuner has no
// fixed place, as its receiver registers it later.
void ZuruService::createDevices()
{
    m_pLocalDevice = SmartPtr<device::LocalDevice>(new device::LocalDevice("cpuplus"));
    m_pRegistry->registerDevice(asTaskDevice(m_pLocalDevice));
    m_pPool = std::make_unique<utils::ZuruThreadPool>();
    m_pPool->startAll();

    // Nothing is caught here, unlike for the display and the power controller: a unit coded for
    // Bluetooth whose wireless adapter is not served fails its whole start-up.
    if (m_pFacts->hasFeature(FEATURE_BLUETOOTH))
    {
        SmartPtr<device::IDefaultDownloadDevice> bluetooth(new device::BluetoothDevice("bluetooth"));
        bluetooth->getDeviceState();
        m_pRegistry->registerDevice(bluetooth);
    }
    if (m_pFacts->hasFeature(FEATURE_SDARS))
    {
        *m_pLogger << 1 << "init SDARS device";
        m_pSdars = SmartPtr<device::SdarsDevice>(new device::SdarsDevice("sdars"));
        // The receiver registers the tuner once it reports a firmware it can update.
        m_pSdarsReceiver =
            std::make_unique<device::SdarsUpdateEventReceiver>(asTaskDevice(m_pSdars), m_pRegistry.get());
        // A tuner that is not ready in time only misses this question. Its device and receiver
        // stay, so it can still be registered later.
        if (m_pSdars->waitForReady(SDARS_READY_WAIT_S))
        {
            m_pSdars->getCurrentSwVersions();
        }
    }
    createFrontOrDisplayDevices();
    createPowerDevice();

    stamp(ENUMERATION_BEGINS);
    rpc::enumerateRpcDevices(*m_pLogger, m_pAgentChannel, m_pRegistry.get());
    stamp(ENUMERATION_ENDS);
}

// One feature bit chooses between two hardware families. With a front controller the early return
// leaves m_pDisplayManager and m_pDisplayEeprom empty, so no display manager exists beside the
// front, touch and proximity devices.
void ZuruService::createFrontOrDisplayDevices()
{
    if (m_pFacts->hasFeature(FEATURE_FRONT_CONTROLLER))
    {
        *m_pLogger << 1 << "init Front device";
        m_pRegistry->registerDevice(
            SmartPtr<device::IDefaultDownloadDevice>(new device::FrontDevice("front")));
        *m_pLogger << 1 << "init Touch device";
        m_pRegistry->registerDevice(
            SmartPtr<device::IDefaultDownloadDevice>(new device::TouchControllerDevice("touch")));
        *m_pLogger << 1 << "init Prox device";
        m_pRegistry->registerDevice(
            SmartPtr<device::IDefaultDownloadDevice>(new device::ProximityControllerDevice("prox")));
        return;
    }
    // A display that fails costs one error line, not the start-up. If only the EEPROM service
    // throws, the manager made before it stays set.
    try
    {
        // The display itself is found later by the manager, on worker 3.
        m_pDisplayManager = device::abt::AbtManager::create(
            *m_pRegistry, m_pPool->getWorkerThread(utils::ZuruThreadPool::WORKER_DSI_DIAGNOSIS_MEDIA));
        if (m_pDisplayManager)
        {
            m_pDisplayEeprom = SmartPtr<device::abt::AbtEEpromService>(new device::abt::AbtEEpromService(
                m_pDisplayManager->getReceiver(),
                m_pPool->getWorkerThread(utils::ZuruThreadPool::WORKER_ABT_EEPROM_SERVICE)));
        }
    }
    catch (const std::exception&)
    {
        *m_pLogger << 5 << "can not initialize ABT device";
    }
}

void ZuruService::createPowerDevice()
{
    // A controller that does not answer makes the constructor throw, so registerDevice() is not
    // reached and the service runs without "powerc".
    try
    {
        m_pRegistry->registerDevice(
            SmartPtr<device::IDefaultDownloadDevice>(new device::PowerDevice("powerc")));
    }
    catch (const std::exception& e)
    {
        *m_pLogger << 5 << e.what();
    }
}

void ZuruService::createServices()
{
    m_pPersClient = std::make_shared<orv::velmora::persistence::client::PersClient>(
        orv::velmora::persistence::client::GEMEvents::SWDOWNLOAD_BASE);
    m_pDownloadSystem = std::make_unique<PersistentDownloadSystem>(m_pPersClient);

    // The status receiver gets a bare pointer to the tracker, the manager and ZuruProgress a
    // reference, so destroyInOrder() drops it after all three.
    m_pProgressTracker = std::make_unique<dsi::DsiProgressTracker>();
    m_pRemoteStatus = std::make_unique<rpc::RemoteStatusReceiver>(m_pProgressTracker.get());
    m_pAlive = std::make_unique<utils::ZuruAlive>();
    m_pThreadControl = std::make_unique<utils::ThreadControl>();

    *m_pLogger << 1 << "before init DownloadManager";
    stamp(MANAGER_BEGINS);
    DownloadManagerServices services;
    services.m_pHardware = m_pFacts;
    // The factory function itself is handed over; no front component is created here.
    services.m_FrontComponent = &metainfo::front::FrontDeviceComponent::create;
    m_pManager = std::make_unique<DownloadManager>(*m_pDownloadSystem, *m_pRegistry, *m_pProgressTracker,
                                                   *m_pPool, services);
    stamp(MANAGER_READY);

    m_pBootAnim = std::make_unique<anim::BootAnimFlasher>(*m_pDownloadSystem, m_pLocalDevice);
    m_pThreadControl->setBootAnimFlasher(m_pBootAnim.get());

    // Diagnosis and the four HMI services share this worker, and the display manager searches for
    // its display on it too, so a long job there holds up HMI requests.
    utils::ZuruWorker& worker3 = m_pPool->getWorker(utils::ZuruThreadPool::WORKER_DSI_DIAGNOSIS_MEDIA);
    *m_pLogger << 1 << "init ZuruDiagnosis";
    // m_pDisplayEeprom is empty here on a unit with a front controller or after a failed display
    // start.
    m_pDiagnosis = std::make_unique<diagnosis::ZuruDiagnosis>(m_pDisplayEeprom, *m_pManager, worker3,
                                                              m_pFacts->hasFeature(FEATURE_CAN_DIAGNOSIS),
                                                              m_pFacts->hasFeature(FEATURE_MOST));
    m_pSystemReport = std::make_unique<utils::ItrDownloadObserver>();
    m_pGem = std::make_unique<gem::ZuruGem>(m_pDownloadSystem.get());
    // The state and all four HMI services are complete before the first one registers, because a
    // request may follow at once.
    m_pDsiState = std::make_unique<dsi::ZuruDsiState>(*m_pManager);
    m_pProgress = std::make_unique<dsi::ZuruProgress>(*m_pManager, *m_pProgressTracker, worker3);
    m_pLogging = std::make_unique<dsi::ZuruLogging>(*m_pDsiState, *m_pManager, worker3);
    m_pDeviceInfo = std::make_unique<dsi::ZuruDeviceInfo>(*m_pDsiState, *m_pManager, worker3);
    m_pSelection = std::make_unique<dsi::ZuruSelection>(*m_pDsiState, *m_pManager, worker3);

    // HMI requests reach the service from here on.
    m_pLogging->registerAtProxy();
    m_pProgress->registerAtProxy();
    m_pSelection->registerAtProxy();
    m_pDeviceInfo->registerAtProxy();

    m_pLifecycle = std::make_unique<orv::system::mcp::client::ServiceControlGeneric>();
    m_pLifecycle->start(false);
    stamp(SERVICES_REGISTERED);
    logStartupFacts();

    m_pSelection->updateLameClients();
    // Reached only when no earlier step threw, so a start-up that failed before this line does not
    // store the counter.
    m_pDownloadSystem->setValidBootCounter(VALID_BOOT_COUNTER);
    m_pBootAnim->start(*m_pPool);
    m_pChecks = std::make_unique<utils::CheckFunctions>(*m_pManager, *m_pPool, asTaskDevice(m_pLocalDevice));
    m_pChecks->start();
}

void ZuruService::logStartupFacts() const
{
    // Indexed by TimeStamp, so both must keep the same order; a stamp added without a label would
    // leave a null pointer here. The process tests wait for some of these texts, spaces included.
    static const char* const LABELS[TIME_STAMP_COUNT] = {
        "until logger initialization         : ", "until communication initialization  : ",
        "until obtain D5uzo devices starts   : ", "until obtain D5uzo devices finished : ",
        "until DownloadManager starts        : ", "until DownloadManager is initialized: ",
        "until DSI service registration      : "};
    const Logger& logger = *m_pLogger;
    logger << 3 << "Startup Times from main start: \n";
    // Stops before the last stamp: entries 0 to 5 are logged at level 2, and entry 6, the whole
    // start-up time, at level 3 below.
    for (int i = 0; i < SERVICES_REGISTERED; ++i)
    {
        logger << 2 << LABELS[i] << m_Times[i] << " ms \n";
    }
    logger << 3 << LABELS[SERVICES_REGISTERED] << m_Times[SERVICES_REGISTERED] << " ms \n";

    logger << 3 << "ORV Variant: " << m_pFacts->getVariant();
    logger << 3 << "ORV Version: " << m_pFacts->getVersion();
    logger << 3 << "ZQ Variant Id: " << m_pFacts->getVariantId();
    logger << 2 << "Test for Rer1: " << (m_pFacts->hasFeature(FEATURE_RER1) ? "1" : "0");
    logger << 2 << "Test for Tandor: " << (m_pFacts->hasFeature(FEATURE_TANDOR) ? "1" : "0");
}

void ZuruService::waitAndShutDown()
{
    m_pThreadControl->waitForTermination();

    m_pMostManager.reset();
    // The workers stop before a restart is requested, so no job is still running on them when the
    // unit goes down.
    m_pPool->stopAll();
    // Read only after the workers have stopped, so a flag set by a job that was still finishing
    // counts too.
    const uint8_t flags = utils::ThreadControl::getFlags();
    // Either restart flag is enough. The mode flag is not tested here; it only picks the argument,
    // 1 or 0.
    if ((flags & (utils::ThreadControl::FLAG_RESTART_ANY | utils::ThreadControl::FLAG_RESTART)) != 0)
    {
        // A power controller flashed since the start asks for the restart of its own kind.
        m_pDownloadSystem->restart((flags & utils::ThreadControl::FLAG_RESTART_MODE) != 0 ? 1 : 0);
        // Nothing is destroyed on this path and "End ZURU" is not logged; run() then returns 0.
        return; // only when the unit did not go down
    }
    *m_pLogger << 1 << "End ZURU";
    destroyInOrder();
}

// The resets are explicit because main() never deletes the service. Users go before what they
// refer to: the checks and HMI services before the manager, the manager before the pool and the
// registry.
void ZuruService::destroyInOrder()
{
    m_pChecks.reset();
    m_pLifecycle.reset();
    m_pSelection.reset();
    m_pDeviceInfo.reset();
    m_pLogging.reset();
    m_pProgress.reset();
    m_pDsiState.reset();
    m_pGem.reset();
    m_pSystemReport.reset();
    m_pDiagnosis.reset();
    m_pBootAnim.reset();
    m_pManager.reset();
    m_pThreadControl.reset();
    m_pAlive.reset();
    m_pRemoteStatus.reset();
    m_pProgressTracker.reset();
    m_pDownloadSystem.reset();
    m_pPersClient.reset();
    m_pDisplayManager.reset();
    m_pDisplayEeprom.reset();
    m_pSdarsReceiver.reset();
    m_pSdars.reset();
    // Goes after the display objects and the HMI services, which were given its workers.
    m_pPool.reset();
    m_pLocalDevice.reset();
    // Already emptied by waitAndShutDown() before the pool stopped.
    m_pMostManager.reset();
    m_pRegistry.reset();
    // A bare pointer, so it has to be given back by hand.
    orv::common::ipc::unlinkObject(m_pAgentChannel);
    m_pAgentChannel = nullptr;
    m_pFacts.reset();
    // The log objects go last, since earlier ones such as the MOST manager were given this logger.
    m_pLogger.reset();
    m_pLogConfiguration.reset();
}

} // namespace orv::velmora::system::swdownload
