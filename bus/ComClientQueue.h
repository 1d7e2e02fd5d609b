#ifndef ORV_COMMUNICATION_COMCLIENTQUEUE_H
#define ORV_COMMUNICATION_COMCLIENTQUEUE_H

#include "bus/IComClientQueue.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/HandOffSemaphore.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/Thread.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orv::communication
{

class CommunicationClient;
class OrvEventSerializer;
struct Buffer;

/**
 * A receive queue with its own thread "orv.communication.queue@NAME": frames pushed by the
 * connection's receive thread are turned into events and handed to the receivers of their
 * id in subscription order (clones to all but the last). A receiver that throws, or a frame
 * that cannot be read, is logged and the queue goes on. The watchdog reports, once in the
 * queue's life, a frame not finished within the limit after its arrival.
 */
class ComClientQueue final : public IComClientQueue, public orv::common::system::Thread
{
public:
    ComClientQueue(const std::string& name, uint32_t limitMs, CommunicationClient* pClient,
                   OrvEventSerializer* pSerializer);
    ~ComClientQueue() override;

    bool subscribe(IComReceive* pReceiver, const std::vector<uint32_t>& ids) override;
    bool subscribe(IComReceive* pReceiver, const uint32_t* pIds, int count) override;
    bool unsubscribe(IComReceive* pReceiver) override;

    /// Queues a frame (one more reference); the connection's receive thread.
    void push(Buffer* pFrame);
    /// Reports the current frame when it is past its deadline at now.
    void checkWatchdog(uint32_t now);

    const std::string& getQueueName() const { return m_Name; }
    uint32_t getLimit() const { return m_LimitMs; }

    void run() override;

private:
    void notify(Buffer* pFrame);
    void checkWatchdogLocked(uint32_t now);

    const std::string m_Name;
    CommunicationClient* const m_pClient;
    OrvEventSerializer* const m_pSerializer;
    std::map<uint32_t, std::vector<IComReceive*>> m_Observers;  // guarded by m_ObserverMutex
    std::map<IComReceive*, std::set<uint32_t>> m_Subscriptions; // guarded by m_ObserverMutex
    orv::common::system::Mutex m_ObserverMutex;                 // also held while receivers run
    bool m_Running;                                             // guarded by m_QueueMutex
    std::deque<Buffer*> m_Pending;                              // guarded by m_QueueMutex
    orv::common::system::Mutex m_QueueMutex;
    orv::common::system::HandOffSemaphore m_Wake;
    bool m_Reported; // guarded by m_QueueMutex
    const uint32_t m_LimitMs;
    Buffer* m_pCurrent;   // guarded by m_QueueMutex
    uint32_t m_StartTick; // guarded by m_QueueMutex; 0 while the frame waits
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::communication

#endif
