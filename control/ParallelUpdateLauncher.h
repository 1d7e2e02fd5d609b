#ifndef KARVEX_CONTROL_PARALLELUPDATELAUNCHER_H
#define KARVEX_CONTROL_PARALLELUPDATELAUNCHER_H

#include "control/DefaultUpdateLauncher.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/messaging/MessageQueue.h"
#include "platform/common/system/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::schedule
{

/**
 * Runs a step's device updates on a fixed set of update threads ("Worker 0", "Worker 1",
 * ...), several devices at once; in the Application-Exclusive step one at a time. launch
 * runs on the download thread as a loop over a queue of control commands: it hands a
 * batch to every idle thread while the scheduler has one, and ends when nothing is left
 * and no thread is busy. After a failed critical update or an abort no further batch is
 * handed out; the running ones end and are reported.
 *
 * No device is updated by two threads at once: a device's next batch stays queued while
 * one of its batches runs, and modules of running batches count as not ready for the
 * modules that depend on them. launch returns only when every thread is idle again; an
 * exception thrown on an update thread ends the step like an abort and is thrown again
 * by launch after that.
 *
 * Locks, in the order they may be taken: m_LaunchMutex (the loop's handling of each
 * command, every call on the scheduler and its plan, the end of every device update),
 * then a thread's busy mutex, the control queue's own mutex, the launch state's mutex.
 * m_NotifyMutex (one device's observer calls at a time) is never held with the launch
 * state's mutex.
 */
class ParallelUpdateLauncher : public DefaultUpdateLauncher
{
public:
    enum ControlCommand : int32_t
    {
        LAUNCH_NEXT = 0,
        THREAD_FINISHED = 1,
        STOP = 2
    };

    /// The most update threads a launcher runs, whatever the release asks for.
    static constexpr uint32_t MAX_UPDATE_THREADS = 32;

    class UpdateThread : public utils::ZuruWorker
    {
    public:
        explicit UpdateThread(const std::string& name);
        void setBusy(bool busy);
        bool isBusy() const;

    private:
        mutable orv::common::system::Mutex m_BusyMutex;
        bool m_Busy; // guarded by m_BusyMutex
    };

    /// Starts threadCount update threads (0 counts as 1, more than MAX_UPDATE_THREADS as that).
    ParallelUpdateLauncher(IUpdateScheduler* pScheduler, progress::IProgressTracker* pProgressTracker,
                           observers::ObserverRegistry* pObserverRegistry, IDownloadSystem* pDownloadSystem,
                           uint32_t threadCount);
    /// Stops and joins the update threads.
    ~ParallelUpdateLauncher() override;

    int launch(int32_t step) override;
    int getState() const override;
    /// Runs one device update on the given update thread.
    virtual void launchUpdates(DeviceSchedule schedule, UpdateThread* pThread);

private:
    class LaunchState
    {
    public:
        explicit LaunchState(IDownloadSystem* pDownloadSystem);
        void reset();
        int getState() const;
        /// 4 and 5 are final, the first of them wins; 1 never replaces them.
        void setState(int state);
        /// With a critical module: the first running critical update sets download state 2.
        void beginUpdate(bool critical);
        /// With a critical module: the last one to end sets it back to 1, unless 4 or 5.
        void endUpdate(bool critical);

    private:
        mutable orv::common::system::Mutex m_Mutex;
        int m_State;         // guarded by m_Mutex
        int m_CriticalCount; // guarded by m_Mutex
        IDownloadSystem* const m_pDownloadSystem;
    };

    class UpdateThreadGroup
    {
    public:
        UpdateThreadGroup(ParallelUpdateLauncher* pLauncher, uint32_t threadCount);
        /// Gives the batch to the first idle thread; false when none is idle or not started.
        bool startUpdate(const DeviceSchedule& schedule);
        std::size_t getIdleCount() const;
        std::size_t getBusyCount() const;
        std::size_t size() const { return m_Threads.size(); }
        void startAll();
        void stopAll();

    private:
        ParallelUpdateLauncher* const m_pLauncher;
        std::vector<std::unique_ptr<UpdateThread>> m_Threads;
        bool m_Started; // the download thread's only
    };

    static uint32_t boundThreadCount(uint32_t requested);
    void processing(int32_t step);
    void runDeviceUpdate(const DeviceSchedule& schedule, bool& counted, bool& critical);
    void finishDeviceUpdate(const DeviceSchedule& schedule, UpdateThread* pThread);
    void drain();

    LaunchState m_LaunchState;
    UpdateThreadGroup m_ThreadGroup;
    orv::common::system::Mutex m_LaunchMutex;
    orv::common::system::Mutex m_NotifyMutex;
    orv::common::messaging::MessageQueue<int32_t> m_ControlQueue;
    std::exception_ptr m_FirstError; // guarded by m_LaunchMutex
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
