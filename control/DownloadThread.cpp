/*
 * Runs one software update at a time as a task on a pool worker and reports its state through the
 * download slot of ThreadControl. start claims the started flag, sets the slot to run and queues
 * the task; run then locks the slot, switches the power state on, executes the update tasks and
 * finishes according to the kind of update. Exceptions end in endRun, after which the flag and the
 * slot are released.
 */
#include "control/DownloadThread.h"

#include "control/DownloadManager.h"
#include "foundation/FunctionTask.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "foundation/ZuruWorker.h"
#include "state/IZuruPowerManagementControl.h"

namespace orv::velmora::system::swdownload
{

using utils::ThreadControl;

DownloadThread::DownloadThread(DownloadManager* pManager, utils::ZuruThreadPool& pool)
    : m_pManager(pManager), m_Logger("orv.system.zuru"), m_pWorker(&pool.getWorker(2)), m_Started(false)
{
}

DownloadThread::~DownloadThread() = default;

void DownloadThread::start()
{
    // The exchange tests and sets in one step, so of two concurrent callers only one gets past
    // this point.
    if (m_Started.exchange(true))
    {
        m_Logger << 5 << "start"
                 << ": download thread was already started!";
        return;
    }
    // A stopping process refuses the slot; the flag is then cleared again, because no task will be
    // queued that could do it.
    if (ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_RUN) ==
        ThreadControl::STATUS_STOP)
    {
        m_Started.store(false);
        return;
    }
    // The task holds a plain pointer to this object, which must therefore outlive the queued and
    // running task.
    m_pWorker->queueTask(utils::createFunctionTask([this] { run(); }));
}

void DownloadThread::run()
{
    m_Logger << 3 << "DownloadThread::run() -> run software download thread.";
    // Asked again here because a stop can arrive while the task waits in the worker's queue.
    if (ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_LOCK) ==
        ThreadControl::STATUS_STOP)
    {
        return;
    }
    // Read once, so that the power state switched off at the end is the one switched on here.
    const bool customerUpdate = m_pManager->isUserZuru();
    bool updateEnded = false;
    // Whatever fails in the update, slot 2 and the started flag are released: a slot left
    // locked would block every later start, shut-down and restart of the service.
    try
    {
        if (customerUpdate)
        {
            m_pManager->getPowerManagementControl().setCustomOn();
        }
        else
        {
            m_pManager->getPowerManagementControl().setDefaultOn();
        }
        m_Logger << 3 << "Start execution of update tasks:";
        m_pManager->executeUpdateTasks();
        m_Logger << 3 << "Finish execution of update tasks.";
        // From here on an exception no longer counts as a failed update.
        updateEnded = true;
        if (customerUpdate)
        {
            m_Logger << 1 << "reset CustomZURU Power State";
            m_pManager->getPowerManagementControl().setCustomOff();
        }
        else
        {
            m_pManager->triggerRestart(false);
        }
    }
    catch (const std::exception& e)
    {
        endRun(customerUpdate, updateEnded, e.what());
    }
    catch (...)
    {
        endRun(customerUpdate, updateEnded, "an unknown error");
    }
    m_Started.store(false);
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_STOP);
}

// Called inside the catch handlers, before run releases flag and slot, so code added here must not
// let an exception out.
void DownloadThread::endRun(bool customerUpdate, bool updateEnded, const char* error)
{
    if (!updateEnded)
    {
        m_Logger << 5 << "DownloadThread::run: update failed: " << error;
        m_pManager->endFailedRun(customerUpdate);
        return;
    }
    // The update itself ended as it should: its untried modules stay pending for the run
    // after the restart, which is requested all the same.
    m_Logger << 5 << "DownloadThread::run: the end of the run failed: " << error;
    if (!customerUpdate)
    {
        // Sets the flag directly, as triggerRestart may be the very call that threw.
        ThreadControl::setFlags(ThreadControl::FLAG_RESTART);
    }
}

} // namespace orv::velmora::system::swdownload
