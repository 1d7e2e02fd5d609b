/*
 * Keeps a fixed set of named workers and lets a caller run a task on one of them and wait for its
 * end. The constructor makes one worker per entry of the name table, so the table fixes both the
 * count and the valid ids. executeTaskAndWait binds the task to a semaphore on its own stack,
 * queues that wrapper on the worker and blocks until startTaskAndWait has posted the semaphore
 * from the worker's thread.
 */
#include "foundation/ZuruThreadPool.h"

#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/system/BinarySemaphore.h"

#include <boost/bind/bind.hpp>
#include <boost/ref.hpp>
#include <stdexcept>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::execution::Task;
using orv::common::system::BinarySemaphore;
using orv::common::types::SmartPtr;

namespace
{

// Index id - 1.
const char* const THREAD_NAMES[] = {
    "zuru.abtEepromService",   "zuru.download", "zuru.dsiDiagnosisMedia", "zuru.check", "zuru.anim",
    "zuru.deviceInstantiator",
};
// A name added to the table also makes one more worker; WorkerId in the header has to follow.
const int WORKER_COUNT = static_cast<int>(sizeof(THREAD_NAMES) / sizeof(THREAD_NAMES[0]));

std::runtime_error invalidId(const char* operation, int id)
{
    return std::runtime_error(std::string(operation) + ": Invalid thread ID: " + std::to_string(id));
}

// Posts the semaphore when the wrapped call is left, by return or by exception.
class PostOnExit
{
public:
    explicit PostOnExit(BinarySemaphore& semaphore) : m_Semaphore(semaphore) {}
    ~PostOnExit() { m_Semaphore.up(); }
    PostOnExit(const PostOnExit&) = delete;
    PostOnExit& operator=(const PostOnExit&) = delete;

private:
    BinarySemaphore& m_Semaphore;
};

} // namespace

ZuruThreadPool::ZuruThreadPool() : m_Logger("orv.system.zuru.utils")
{
    for (int id = 1; id <= WORKER_COUNT; ++id)
    {
        m_Workers.push_back(std::make_unique<ZuruWorker>(getThreadName(id)));
    }
}

ZuruThreadPool::~ZuruThreadPool()
{
    // stop joins the thread, so no worker is still running a task when the first one is freed.
    stopAll();
    for (std::unique_ptr<ZuruWorker>& pWorker : m_Workers)
    {
        pWorker.reset();
    }
}

const char* ZuruThreadPool::getThreadName(int id)
{
    if (id < 1 || id > WORKER_COUNT)
    {
        throw invalidId("getThreadName", id);
    }
    return THREAD_NAMES[id - 1];
}

ZuruWorker* ZuruThreadPool::getWorkerThread(int id)
{
    if (id < 1 || id > static_cast<int>(m_Workers.size()))
    {
        throw invalidId("getWorkerThread", id);
    }
    ZuruWorker* pWorker = m_Workers[static_cast<size_t>(id - 1)].get();
    if (pWorker == nullptr)
    {
        throw std::runtime_error("Null pointer in thread pool");
    }
    return pWorker;
}

void ZuruThreadPool::startAll()
{
    for (std::unique_ptr<ZuruWorker>& pWorker : m_Workers)
    {
        if (pWorker)
        {
            pWorker->start();
        }
    }
}

void ZuruThreadPool::stopAll()
{
    for (std::unique_ptr<ZuruWorker>& pWorker : m_Workers)
    {
        if (pWorker)
        {
            pWorker->stop();
        }
    }
}

void ZuruThreadPool::executeTaskAndWait(int id, const SmartPtr<Task>& task)
{
    const char* name = getThreadName(id);
    m_Logger << 1 << "Executing task using zuru worker " << name << std::endl;
    ZuruWorker* pWorker = getWorkerThread(id);
    BinarySemaphore done;
    // bind copies its arguments: the wrapper holds its own pointer to the task, but must reach the
    // caller's semaphore itself, hence the ref. On a stopped worker the wrapper stays queued and
    // the caller blocks until a start.
    pWorker->queueTask(
        createFunctionTask(boost::bind(&ZuruThreadPool::startTaskAndWait, task, boost::ref(done))));
    done.down();
}

void ZuruThreadPool::startTaskAndWait(SmartPtr<Task> task, BinarySemaphore& done)
{
    // Must stand before the run, so that unwinding posts too. An empty task posts at once and does
    // not leave the caller waiting.
    PostOnExit post(done);
    if (task)
    {
        task->run();
    }
}

} // namespace orv::velmora::system::swdownload::utils
