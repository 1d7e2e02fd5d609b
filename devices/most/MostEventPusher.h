#ifndef KARVEX_DEVICES_MOST_MOSTEVENTPUSHER_H
#define KARVEX_DEVICES_MOST_MOSTEVENTPUSHER_H

#include "platform/common/dispatch/IEventConsumer.h"
#include "platform/common/dispatch/SemaphoreEvent.h"
#include "platform/common/execution/Task.h"
#include "platform/common/ipc/CountingSemaphore.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Runnable.h"
#include "platform/common/system/Thread.h"
#include "platform/common/types/SmartPtr.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace orv::velmora::system::swdownload::utils
{
class IEventWrapper;
}

namespace orv::velmora::system::swdownload::device::most
{

class MostEventWrapperBase;

/**
 * The MOST thread "MostDownloadManagerEventPusher": every received MOST message, every MOST
 * state-machine event and every MOST task runs on it, one at a time. Any thread may queue;
 * each queued item is signalled once and taken in the priority tasks, state-machine
 * events, MOST messages, first in first out within each queue.
 */
class MostEventPusher : public orv::common::system::Runnable, public orv::common::dispatch::IEventConsumer
{
public:
    static constexpr uint32_t SIGNAL = 1;

    MostEventPusher();
    ~MostEventPusher() override;
    MostEventPusher(const MostEventPusher&) = delete;
    MostEventPusher& operator=(const MostEventPusher&) = delete;

    void start();
    /// Ends the thread after the item it is running and waits for it; nothing queued before
    /// or after runs any more. The destructor does it too.
    void stop();

    /// Empty pointers and holders are ignored, and so is everything once stop has begun.
    void pushTask(const orv::common::types::SmartPtr<orv::common::execution::Task>& task);
    void pushMostEvent(std::unique_ptr<MostEventWrapperBase> event);
    void pushStmEvent(std::unique_ptr<utils::IEventWrapper> event);

    /**
     * Whether no pusher of the process has an item queued or running: whatever reached a MOST
     * thread has been handled, and so has all that it queued in turn. The items run in real
     * time; a test that moves fake time waits for this, as a unit's second outlasts them.
     */
    static bool isEveryPusherIdle();

    void run() override;
    /// Runs one queued item; called on the pusher thread for each signal.
    void processNext(uint32_t eventId);
    void consumeEvent(uint32_t code) override { processNext(code); }

private:
    orv::common::logging::Logger m_Logger;
    std::unique_ptr<orv::common::system::Thread> m_pThread;
    std::atomic<bool> m_Stop; // set under m_Mutex, so no item is queued or taken after it
    std::mutex m_Mutex;       // guards the three queues
    std::deque<std::unique_ptr<MostEventWrapperBase>> m_MostEvents;
    std::deque<std::unique_ptr<utils::IEventWrapper>> m_StmEvents;
    std::deque<orv::common::types::SmartPtr<orv::common::execution::Task>> m_Tasks;
    orv::common::ipc::CountingSemaphore m_Semaphore;
    static std::atomic<std::size_t> s_Outstanding; // items queued or running in every pusher
    orv::common::dispatch::SemaphoreEvent m_SemaphoreEvent;
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
