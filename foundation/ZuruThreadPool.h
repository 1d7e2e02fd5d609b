#ifndef KARVEX_FOUNDATION_ZURUTHREADPOOL_H
#define KARVEX_FOUNDATION_ZURUTHREADPOOL_H

#include "platform/common/execution/Task.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <memory>
#include <vector>

namespace orv::common::system
{
class BinarySemaphore;
}

namespace orv::velmora::system::swdownload::utils
{

class ZuruWorker;

/// The service's six named workers, ids 1 to 6; made stopped, started by main.
class ZuruThreadPool
{
public:
    enum WorkerId
    {
        WORKER_ABT_EEPROM_SERVICE = 1,
        WORKER_DOWNLOAD = 2,
        WORKER_DSI_DIAGNOSIS_MEDIA = 3,
        WORKER_CHECK = 4,
        WORKER_ANIM = 5,
        WORKER_DEVICE_INSTANTIATOR = 6
    };

    ZuruThreadPool();
    /// Stops every worker, then deletes them.
    virtual ~ZuruThreadPool();
    ZuruThreadPool(const ZuruThreadPool&) = delete;
    ZuruThreadPool& operator=(const ZuruThreadPool&) = delete;

    /// The name of worker id; std::runtime_error for an id outside 1 to 6.
    static const char* getThreadName(int id);
    /// The worker with that id (the pool keeps it); std::runtime_error for a bad id.
    ZuruWorker* getWorkerThread(int id);
    /// getWorkerThread under the name other callers use.
    ZuruWorker& getWorker(int id) { return *getWorkerThread(id); }

    void startAll();
    void stopAll();

    /// Runs the task on worker id and returns once it has run (also when it threw). Never
    /// call it from that worker itself: the task would queue behind the waiting caller.
    void executeTaskAndWait(int id, const orv::common::types::SmartPtr<orv::common::execution::Task>& task);
    /// The same with the arguments in the order other callers use.
    void executeTaskAndWait(const orv::common::types::SmartPtr<orv::common::execution::Task>& task, int id)
    {
        executeTaskAndWait(id, task);
    }
    /// Runs the task on the calling thread and then posts done, however the task ends.
    static void startTaskAndWait(orv::common::types::SmartPtr<orv::common::execution::Task> task,
                                 orv::common::system::BinarySemaphore& done);

private:
    orv::common::logging::Logger m_Logger;
    std::vector<std::unique_ptr<ZuruWorker>> m_Workers; // worker n is element n - 1
};

} // namespace orv::velmora::system::swdownload::utils

#endif
