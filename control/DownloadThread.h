#ifndef KARVEX_CONTROL_DOWNLOADTHREAD_H
#define KARVEX_CONTROL_DOWNLOADTHREAD_H

#include "platform/common/logging/Logger.h"

#include <atomic>

namespace orv::velmora::system::swdownload::utils
{
class ZuruThreadPool;
class ZuruWorker;
} // namespace orv::velmora::system::swdownload::utils

namespace orv::velmora::system::swdownload
{

class DownloadManager;

/// Runs the update of the manager's current plan as one task on worker 2, "zuru.download".
class DownloadThread
{
public:
    DownloadThread(DownloadManager* pManager, utils::ZuruThreadPool& pool);
    virtual ~DownloadThread();
    DownloadThread(const DownloadThread&) = delete;
    DownloadThread& operator=(const DownloadThread&) = delete;

    /// Queues run unless it is queued or running already or the process is stopping.
    void start();
    /// True from start until run has ended.
    bool isStarted() const { return m_Started.load(); }
    virtual void run();

private:
    /// After an exception: a failed update ends as failed; a failure after the update only
    /// still requests the restart of a service update.
    void endRun(bool customerUpdate, bool updateEnded, const char* error);

    DownloadManager* const m_pManager;
    orv::common::logging::Logger m_Logger;
    utils::ZuruWorker* const m_pWorker;
    std::atomic<bool> m_Started;
};

} // namespace orv::velmora::system::swdownload

#endif
