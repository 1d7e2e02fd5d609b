/*
 * Drives the checks after a start and holds the public key that arrives over the bus. start
 * filters on the download state and queues check on the check worker; check then runs the
 * software, device and integrity checks in that order, asking the thread guard along the way
 * whether it may go on. receiveEvent stores the key under m_KeyMutex, as it can run on another
 * thread, and copyLastDownloadPlanSync picks the plan to compare against.
 */
#include "control/CheckFunctions.h"

#include "control/CheckThreadGuard.h"
#include "control/IDownloadManagerView.h"
#include "control/ObserverRegistry.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "foundation/FunctionTask.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "foundation/ZuruWorker.h"
#include "metainfo/DownloadPlan.h"
#include "platform/common/system/Thread.h"
#include "state/plan/DownloadHistory.h"
#include "trusted/events/TrustedServicesEvents.h"

#include <exception>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::system::Thread;

CheckFunctions::CheckFunctions(IDownloadManagerView& downloadManager, ZuruThreadPool& threadPool,
                               orv::common::types::SmartPtr<device::IDefaultDownloadDevice> localDevice)
    : m_Logger("orv.system.zuru.check"), m_DownloadManager(downloadManager), m_ThreadPool(threadPool),
      m_LocalDevice(localDevice), m_ObserverRegistry(observers::ObserverRegistry::getInstance()),
      m_KeyRequested(false)
{
}

CheckFunctions::~CheckFunctions() = default;

void CheckFunctions::start()
{
    const int state = m_DownloadManager.getState();
    // States 4 and 5 are those for which copyLastDownloadPlanSync takes the current plan; state 0
    // leads it to the history. Any other state queues nothing.
    if (state != 0 && state != 4 && state != 5)
    {
        return;
    }
    // The slot is set to run before the task is queued, and a STATUS_STOP result cancels the
    // start; check sets the slot back to stopped when it ends.
    if (ThreadControl::setStatus(ThreadControl::SLOT_CHECK, ThreadControl::STATUS_RUN) ==
        ThreadControl::STATUS_STOP)
    {
        return;
    }
    // The task captures this, so the object has to outlive the queued or running check.
    m_ThreadPool.getWorker(ZuruThreadPool::WORKER_CHECK).queueTask(createFunctionTask([this]() { check(); }));
}

void CheckFunctions::check()
{
    // Updated before each stage so that logException, which holds it by reference, names the stage
    // that threw.
    std::string step;
    CheckThreadGuard guard;
    // Every way out leaves the check thread's slot stopped, so that main's wait for the end
    // of the process is not held up.
    struct StopOnExit
    {
        ~StopOnExit() { ThreadControl::setStatus(ThreadControl::SLOT_CHECK, ThreadControl::STATUS_STOP); }
    } stopOnExit;
    auto logException = [this, &step](const std::exception& e)
    { m_Logger << 5 << "exception when " << step << ": " << e.what(); };

    // Each stage has its own try block: a standard exception is logged and the next stage still
    // runs, whereas a false from the guard ends the whole routine.
    try
    {
        step = "preparing check for incompatible software";
        Thread::sleep(100);
        if (!guard.lock())
        {
            return;
        }
        step = "checking for incompatible software";
        checkForIncompatibleSoftware();
        m_Logger << 2 << "check"
                 << ": " << step << " done";
        step = "cleaning up incompatible software check";
        if (!guard.unlock())
        {
            return;
        }
    }
    catch (const std::exception& e)
    {
        logException(e);
    }

    try
    {
        step = "preparing check for incompatible devices";
        // 100 pauses of 100 ms make 10 seconds. Asking the guard after each one lets the routine
        // leave within about 0.1 s instead of sleeping the full time.
        for (int i = 0; i < 100; ++i)
        {
            Thread::sleep(100);
            if (!guard.setIdle())
            {
                return;
            }
        }
        if (!guard.lock())
        {
            return;
        }
        step = "checking for incompatible devices";
        checkForIncompatibleDevices();
        m_Logger << 2 << "check"
                 << ": " << step << " done";
        step = "cleaning up incompatible device check";
        if (!guard.unlock())
        {
            return;
        }
    }
    catch (const std::exception& e)
    {
        logException(e);
    }

    try
    {
        step = "preparing integrity check";
        // 180 steps of one second make 3 minutes. No lock is taken in this stage; the guard is
        // passed to integrityCheck instead.
        for (unsigned i = 0; i < INTEGRITY_CHECK_PAUSE_SECONDS; ++i)
        {
            Thread::sleep(1000);
            if (!guard.setIdle())
            {
                return;
            }
        }
        step = "performing integrity check";
        m_Logger << 2 << "check"
                 << ": " << step << "...";
        integrityCheck(guard);
        m_Logger << 2 << "check"
                 << ": " << step << " done";
    }
    catch (const std::exception& e)
    {
        logException(e);
    }
}

void CheckFunctions::receiveEvent(orv::communication::event::OrvEventPtr& event)
{
    using trustedservices::events::BPRKResponse;
    if (!event || event->getEventId() != trustedservices::events::BPRK_RESPONSE)
    {
        return;
    }
    // The id alone does not prove the C++ type, so an event with the right id but another class is
    // dropped here.
    const auto* pResponse = dynamic_cast<const BPRKResponse*>(event.get());
    if (pResponse == nullptr)
    {
        return;
    }
    std::lock_guard<std::mutex> lock(m_KeyMutex);
    // A response nobody asked for could plant a key under which tampered files pass.
    if (!m_KeyRequested)
    {
        m_Logger << 4 << "receiveEvent: unsolicited key response ignored";
        return;
    }
    m_PublicKey = pResponse->getKey();
}

std::vector<uint8_t> CheckFunctions::getPublicKey() const
{
    std::lock_guard<std::mutex> lock(m_KeyMutex);
    return m_PublicKey;
}

void CheckFunctions::setPublicKey(const std::vector<uint8_t>& key)
{
    std::lock_guard<std::mutex> lock(m_KeyMutex);
    m_PublicKey = key;
}

void CheckFunctions::copyLastDownloadPlanSync(schedule::DownloadPlan& plan)
{
    // Read once, so the choice of plan and the logged status agree even if the state changes
    // meanwhile.
    const int state = m_DownloadManager.getState();
    if (state == 4 || state == 5)
    {
        plan = m_DownloadManager.getCurrentDownloadPlan();
        m_Logger << 2 << "copyLastDownloadPlanSync"
                 << ": using current download plan, since status is " << state;
    }
    else
    {
        plan = m_DownloadManager.getHistory().getLatestDownloadPlan();
        m_Logger << 2 << "copyLastDownloadPlanSync"
                 << ": using newest history entry, since status is " << state;
    }
}

} // namespace orv::velmora::system::swdownload::utils
