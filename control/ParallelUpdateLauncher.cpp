/*
 * Updates several devices at once by passing batches from a control loop to update threads. In
 * launch, each command makes processing fetch a batch from the scheduler and queue it on an idle
 * thread; there launchUpdates runs it, and finishDeviceUpdate posts THREAD_FINISHED, which wakes
 * the loop for the next one. Results meet in the launch state, which decides whether more batches
 * go out. The launch mutex keeps the loop and the ends of updates apart, while the slow work on
 * the devices runs without it.
 */
#include "control/ParallelUpdateLauncher.h"

#include "control/IUpdateScheduler.h"
#include "control/api/DeviceCodes.h"
#include "control/api/progress/IProgressTracker.h"
#include "foundation/FunctionTask.h"
#include "platform/common/system/MutexGuard.h"
#include "state/DownloadJournalWriter.h"
#include "state/IDownloadSystem.h"

#include <boost/bind/bind.hpp>

namespace orv::velmora::system::swdownload::schedule
{

using device::DownloadRetryCode;
using orv::common::system::MutexGuard;

// -- UpdateThread --------------------------------------------------------------------------

ParallelUpdateLauncher::UpdateThread::UpdateThread(const std::string& name)
    : utils::ZuruWorker(name), m_Busy(false)
{
}

// Set by the control loop when it queues a task and cleared by the update thread at the task's
// end, so the flag is shared between threads.
void ParallelUpdateLauncher::UpdateThread::setBusy(bool busy)
{
    MutexGuard guard(m_BusyMutex);
    m_Busy = busy;
}

bool ParallelUpdateLauncher::UpdateThread::isBusy() const
{
    MutexGuard guard(m_BusyMutex);
    return m_Busy;
}

// -- LaunchState ---------------------------------------------------------------------------

ParallelUpdateLauncher::LaunchState::LaunchState(IDownloadSystem* pDownloadSystem)
    : m_State(LAUNCH_NOTHING_UPDATED), m_CriticalCount(0), m_pDownloadSystem(pDownloadSystem)
{
}

void ParallelUpdateLauncher::LaunchState::reset()
{
    MutexGuard guard(m_Mutex);
    m_State = LAUNCH_NOTHING_UPDATED;
    m_CriticalCount = 0;
}

int ParallelUpdateLauncher::LaunchState::getState() const
{
    MutexGuard guard(m_Mutex);
    return m_State;
}

void ParallelUpdateLauncher::LaunchState::setState(int state)
{
    MutexGuard guard(m_Mutex);
    if (m_State == LAUNCH_CRITICAL_FAILED)
    {
        return;
    }
    // LAUNCH_UPDATED is not taken back by LAUNCH_NOTHING_UPDATED. An abort followed by a failed
    // critical update stays LAUNCH_ABORTED, since that state matches none of the first two
    // conditions.
    if (m_State == LAUNCH_NOTHING_UPDATED || (m_State == LAUNCH_UPDATED && state != LAUNCH_NOTHING_UPDATED) ||
        state == LAUNCH_ABORTED)
    {
        m_State = state;
    }
}

void ParallelUpdateLauncher::LaunchState::beginUpdate(bool critical)
{
    if (!critical)
    {
        return;
    }
    MutexGuard guard(m_Mutex);
    // Two overlapping critical updates take the count 0, 1, 2, 1, 0: only the first step up sets
    // the emergency state and only the last step down leaves it. The call is made under the mutex,
    // so the download state changes in the same order as the count. It also comes before the
    // increment: if it throws, nothing has been counted.
    if (m_CriticalCount == 0)
    {
        m_pDownloadSystem->setDownloadState(IDownloadSystem::STATE_EMERGENCY);
    }
    ++m_CriticalCount;
}

void ParallelUpdateLauncher::LaunchState::endUpdate(bool critical)
{
    if (!critical)
    {
        return;
    }
    MutexGuard guard(m_Mutex);
    --m_CriticalCount;
    // Reads the launch state, so the caller has to set the result of its batch first. Otherwise a
    // failed critical update would put the unit back into the update state.
    if (m_CriticalCount == 0 && m_State != LAUNCH_CRITICAL_FAILED && m_State != LAUNCH_ABORTED)
    {
        m_pDownloadSystem->setDownloadState(IDownloadSystem::STATE_UPDATE);
    }
}

// -- UpdateThreadGroup ---------------------------------------------------------------------

ParallelUpdateLauncher::UpdateThreadGroup::UpdateThreadGroup(ParallelUpdateLauncher* pLauncher,
                                                             uint32_t threadCount)
    : m_pLauncher(pLauncher), m_Started(false)
{
    for (uint32_t i = 0; i < threadCount; ++i)
    {
        // Only creates the threads; they run nothing until startAll.
        m_Threads.push_back(std::unique_ptr<UpdateThread>(new UpdateThread("Worker " + std::to_string(i))));
    }
}

bool ParallelUpdateLauncher::UpdateThreadGroup::startUpdate(const DeviceSchedule& schedule)
{
    // Before startAll or after stopAll no batch is accepted.
    if (!m_Started)
    {
        return false;
    }
    for (const std::unique_ptr<UpdateThread>& thread : m_Threads)
    {
        if (thread->isBusy())
        {
            continue;
        }
        UpdateThread* const pThread = thread.get();
        // The bind keeps its own copy of the schedule, so the task does not depend on the caller's
        // object. The launcher and the thread are held as plain pointers and must outlive the
        // task.
        const auto task = utils::createFunctionTask(
            boost::bind(&ParallelUpdateLauncher::launchUpdates, m_pLauncher, schedule, pThread));
        // Marked here and not in the task itself: until the worker picks the task up, the loop
        // would still count the thread as idle and could give it a second batch or end the step.
        pThread->setBusy(true);
        try
        {
            pThread->queueTask(task);
        }
        catch (...)
        {
            // No task will run to clear the flag, and drain would wait for this thread without
            // end.
            pThread->setBusy(false);
            throw;
        }
        return true;
    }
    return false;
}

// The flags are read one after another. The count holds still only under the launch mutex, under
// which the launcher both sets and clears them.
std::size_t ParallelUpdateLauncher::UpdateThreadGroup::getIdleCount() const
{
    std::size_t idle = 0;
    for (const std::unique_ptr<UpdateThread>& thread : m_Threads)
    {
        if (!thread->isBusy())
        {
            ++idle;
        }
    }
    return idle;
}

std::size_t ParallelUpdateLauncher::UpdateThreadGroup::getBusyCount() const
{
    return m_Threads.size() - getIdleCount();
}

void ParallelUpdateLauncher::UpdateThreadGroup::startAll()
{
    for (const std::unique_ptr<UpdateThread>& thread : m_Threads)
    {
        thread->start();
    }
    m_Started = true;
}

void ParallelUpdateLauncher::UpdateThreadGroup::stopAll()
{
    for (const std::unique_ptr<UpdateThread>& thread : m_Threads)
    {
        thread->stop();
    }
    m_Started = false;
}

// -- ParallelUpdateLauncher ----------------------------------------------------------------

uint32_t ParallelUpdateLauncher::boundThreadCount(uint32_t requested)
{
    // Keeps the count between 1 and MAX_UPDATE_THREADS: 0 gives 1, 5 stays 5, 1000 gives 32. With
    // no thread at all, no batch could ever be started.
    if (requested == 0)
    {
        return 1;
    }
    return requested > MAX_UPDATE_THREADS ? MAX_UPDATE_THREADS : requested;
}

ParallelUpdateLauncher::ParallelUpdateLauncher(IUpdateScheduler* pScheduler,
                                               progress::IProgressTracker* pProgressTracker,
                                               observers::ObserverRegistry* pObserverRegistry,
                                               IDownloadSystem* pDownloadSystem, uint32_t threadCount)
    : DefaultUpdateLauncher(pScheduler, pProgressTracker, pObserverRegistry, pDownloadSystem),
      m_LaunchState(pDownloadSystem), m_ThreadGroup(this, boundThreadCount(threadCount))
{
    // The thread count comes from the release description: a medium must not make the unit
    // start thousands of threads.
    if (threadCount > MAX_UPDATE_THREADS)
    {
        m_Logger << 4 << "ParallelUpdateLauncher: " << threadCount << " parallel devices requested, "
                 << MAX_UPDATE_THREADS << " update threads used";
    }
    m_Logger << 2 << "Starting Parallel Update Launcher with " << m_ThreadGroup.size() << " update threads.";
    // Started last, when all members the tasks use have been built.
    m_ThreadGroup.startAll();
}

ParallelUpdateLauncher::~ParallelUpdateLauncher()
{
    // Stopped here and not left to the members' destructors: the mutexes and the control queue are
    // declared after the thread group, so they are destroyed before it, while a running task still
    // uses them.
    m_ThreadGroup.stopAll();
    m_ControlQueue.clear();
}

int ParallelUpdateLauncher::getState() const
{
    return m_LaunchState.getState();
}

int ParallelUpdateLauncher::launch(int32_t step)
{
    {
        MutexGuard guard(m_LaunchMutex);
        m_LaunchState.reset();
        m_FirstError = nullptr;
    }
    // Commands of an earlier step that ended by an exception must not steer this one.
    m_ControlQueue.clear();
    // The first command, which gets the loop going. With two threads and batches A, B and C, A and
    // B start at once and the next LAUNCH_NEXT finds no idle thread; the end of A starts C, the
    // end of B finds nothing left but C running, and the end of C leads to STOP.
    m_ControlQueue.push(LAUNCH_NEXT);
    std::exception_ptr loopError;
    try
    {
        bool goingOn = true;
        while (goingOn)
        {
            // Taken before the guard: a thread needs the launch mutex to post its end, so waiting
            // with the mutex held would block both sides.
            const int32_t command = m_ControlQueue.pop(0);
            MutexGuard guard(m_LaunchMutex);
            m_Logger << 1 << "ParallelUpdateLauncher:: Process Event - " << command;
            if (command == LAUNCH_NEXT || command == THREAD_FINISHED)
            {
                const int state = m_LaunchState.getState();
                // After an abort or a critical failure nothing new is started. Each
                // THREAD_FINISHED then only checks whether other threads are busy, and the last
                // one ends the loop.
                if (state == LAUNCH_NOTHING_UPDATED || state == LAUNCH_UPDATED)
                {
                    processing(step);
                }
                else if (m_ThreadGroup.getBusyCount() == 0)
                {
                    goingOn = false;
                }
            }
            else if (command == STOP)
            {
                goingOn = false;
            }
        }
    }
    catch (const std::exception& error)
    {
        // Ends the loop but not launch with an error: the state reached so far is returned after
        // the drain. Exceptions of other types are kept and thrown again below.
        m_Logger << 5 << "ParallelUpdateLauncher - Exception: " << error.what();
    }
    catch (...)
    {
        loopError = std::current_exception();
    }
    // Needed on every way out of the loop, since after an exception threads may still be working
    // on their devices.
    drain();
    std::exception_ptr threadError;
    {
        MutexGuard guard(m_LaunchMutex);
        // Taken out and cleared, so that the next step does not throw it again. An error of an
        // update thread goes before one of the loop.
        threadError = m_FirstError;
        m_FirstError = nullptr;
    }
    if (threadError)
    {
        std::rethrow_exception(threadError);
    }
    if (loopError)
    {
        std::rethrow_exception(loopError);
    }
    return m_LaunchState.getState();
}

void ParallelUpdateLauncher::drain()
{
    for (;;)
    {
        {
            // Checked under the launch mutex, which is released again before the wait so that the
            // threads can finish. Which command is popped does not matter; each one only leads to
            // another check.
            MutexGuard guard(m_LaunchMutex);
            if (m_ThreadGroup.getBusyCount() == 0)
            {
                break;
            }
        }
        try
        {
            // Every busy thread posts THREAD_FINISHED as it becomes idle.
            m_ControlQueue.pop(0);
        }
        catch (const std::exception& error)
        {
            m_Logger << 5 << "ParallelUpdateLauncher - Exception: " << error.what();
        }
    }
    m_ControlQueue.clear();
}

void ParallelUpdateLauncher::processing(int32_t step)
{
    m_Logger << 1 << "ParallelUpdateLauncher::processing";
    // Nothing is lost by returning: the THREAD_FINISHED of the next thread to end brings the loop
    // back here. Runs with the launch mutex held by launch.
    if (m_ThreadGroup.getIdleCount() == 0)
    {
        m_Logger << 1 << "ParallelUpdateLauncher::No idle update thread available.";
        return;
    }
    const DeviceSchedule schedule = m_pScheduler->getDeviceSchedule(step);
    if (!schedule.first && schedule.second.empty())
    {
        // An empty schedule is not yet the end while threads are busy, as the end of a running
        // batch may make modules that depend on it ready.
        if (m_ThreadGroup.getBusyCount() == 0)
        {
            m_Logger << 1
                     << "ParallelUpdateLauncher::No updates available and all update threads finished. "
                        "Stop processing!";
            // Cleared first, so that STOP is the next command and no leftover one asks the
            // scheduler again.
            m_ControlQueue.clear();
            m_ControlQueue.push(STOP);
        }
        else
        {
            m_Logger << 1
                     << "ParallelUpdateLauncher::No updates available. Wait for remaining update threads!";
        }
        return;
    }
    // Registered before a thread gets the batch and taken back if that throws, so the scheduler
    // does not go on counting a batch that nobody runs.
    m_pScheduler->beginDeviceUpdate(schedule);
    try
    {
        m_ThreadGroup.startUpdate(schedule);
    }
    catch (...)
    {
        m_pScheduler->endDeviceUpdate(schedule);
        throw;
    }
    if (step != STEP_APPLICATION_EXCLUSIVE)
    {
        if (schedule.second.empty() || !schedule.second.front())
        {
            m_Logger << 4 << "ParallelUpdateLauncher::Update launched for unknown module!";
        }
        else
        {
            m_Logger << 1 << "ParallelUpdateLauncher::Update launched for "
                     << schedule.second.front()->getModuleName()
                     << ". Continue and try to launch another one!";
        }
        // Makes the loop try the next idle thread at once. The exclusive step posts nothing here,
        // so its next batch has to wait for THREAD_FINISHED.
        m_ControlQueue.push(LAUNCH_NEXT);
    }
    else
    {
        m_Logger << 1
                 << "ParallelUpdateLauncher::Update launched. Application Exclusive Mode - Wait till current "
                    "thread is finished!";
    }
}

void ParallelUpdateLauncher::launchUpdates(DeviceSchedule schedule, UpdateThread* pThread)
{
    if (pThread == nullptr)
    {
        // There is no busy flag to clear here, but the batch is still ended and reported so that
        // the scheduler and the loop can go on.
        MutexGuard guard(m_LaunchMutex);
        m_Logger << 5 << "launchUpdates: Current thread pointer is null! Skip execution!";
        m_pScheduler->endDeviceUpdate(schedule);
        m_ControlQueue.push(THREAD_FINISHED);
        return;
    }
    // Filled by runDeviceUpdate through references, so the handler below knows after an exception
    // whether a beginUpdate is still open and of which kind.
    bool counted = false;
    bool critical = false;
    try
    {
        runDeviceUpdate(schedule, counted, critical);
    }
    catch (...)
    {
        // Ends the step like an abort; launch throws it again once every thread is idle.
        MutexGuard guard(m_LaunchMutex);
        try
        {
            // Thrown again only to find its type and text for the log.
            throw;
        }
        catch (const std::exception& error)
        {
            m_Logger << 5 << "launchUpdates: device update ended by an exception: " << error.what();
        }
        catch (...)
        {
            m_Logger << 5 << "launchUpdates: device update ended by an unknown exception";
        }
        if (!m_FirstError)
        {
            // The inner handlers have ended, so the current exception is again the one that ended
            // the update. Later ones are only logged.
            m_FirstError = std::current_exception();
        }
        m_LaunchState.setState(LAUNCH_ABORTED);
        if (counted)
        {
            m_LaunchState.endUpdate(critical);
        }
    }
    // Reached after success and failure alike; without it the thread would stay busy and launch
    // would never return.
    finishDeviceUpdate(schedule, pThread);
}

void ParallelUpdateLauncher::runDeviceUpdate(const DeviceSchedule& schedule, bool& counted, bool& critical)
{
    if (!schedule.first)
    {
        if (!schedule.second.empty())
        {
            m_Logger << 5 << "launchUpdates: schedule without a device, " << schedule.second.size()
                     << " modules left alone";
        }
        return;
    }
    m_Logger << 1 << "ParallelUpdateLauncher::Start single update thread";
    const device::DeviceIdentifier identifier = schedule.first->getDeviceIdentifier();
    // Waits without the launch mutex, so a slow device does not hold up the others.
    if (!waitUntilReady(schedule, identifier))
    {
        m_Logger << 3 << "Device " << identifier.toString() << " is not ready and can not be updated!";
        MutexGuard guard(m_LaunchMutex);
        m_pScheduler->getDownloadPlan().failDeviceUpdates(identifier);
        return;
    }
    critical = IUpdateScheduler::hasCriticalModule(schedule);
    m_LaunchState.beginUpdate(critical);
    // Set only after beginUpdate has returned: if that throws, there is nothing to take back.
    counted = true;
    DownloadJournalWriter journal;
    // Also runs without the launch mutex, which is what lets devices be flashed side by side.
    const int answer = schedule.first->flashModules(schedule.second, journal, *m_pProgressTracker);
    {
        // Lets go of the notify mutex before the launch mutex is taken, so slow observers hold up
        // neither the loop nor the end of other updates.
        MutexGuard guard(m_NotifyMutex);
        notifyModules(schedule);
    }
    // Folded under the launch mutex, so the loop never hands out one more batch between an
    // abort and its fold.
    MutexGuard guard(m_LaunchMutex);
    // Comes first because an abort is final: whatever the answer sets below, the state stays
    // LAUNCH_ABORTED.
    if (m_pProgressTracker->isAborted())
    {
        m_LaunchState.setState(LAUNCH_ABORTED);
    }
    if (!critical)
    {
        if (answer == DownloadRetryCode::skip_all || answer == DownloadRetryCode::abort_all)
        {
            m_LaunchState.setState(LAUNCH_ABORTED);
        }
        else
        {
            // Every other answer of a batch without a critical module counts as updated, even a
            // failure, so the step goes on with the other devices. A critical batch counts so only
            // on success.
            m_LaunchState.setState(LAUNCH_UPDATED);
            if (answer == DownloadRetryCode::skip_device)
            {
                m_pScheduler->failUpdates(identifier);
            }
        }
    }
    else
    {
        m_LaunchState.setState(answer == DownloadRetryCode::success ? LAUNCH_UPDATED
                                                                    : LAUNCH_CRITICAL_FAILED);
    }
    // Cleared before the call, so an exception out of endUpdate does not make launchUpdates count
    // the same update down twice.
    counted = false;
    m_LaunchState.endUpdate(critical);
}

void ParallelUpdateLauncher::finishDeviceUpdate(const DeviceSchedule& schedule, UpdateThread* pThread)
{
    // The command is posted while the thread still counts as busy. That works because the loop
    // handles it only after getting this mutex, and by then the flag is cleared; otherwise it
    // could see the last thread busy and wait for a command that never comes.
    MutexGuard guard(m_LaunchMutex);
    m_pScheduler->endDeviceUpdate(schedule);
    m_Logger << 1 << "ParallelUpdateLauncher::Finished single update thread";
    m_ControlQueue.push(THREAD_FINISHED);
    pThread->setBusy(false);
}

} // namespace orv::velmora::system::swdownload::schedule
