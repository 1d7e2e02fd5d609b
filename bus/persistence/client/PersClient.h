#ifndef ORV_VELMORA_PERSISTENCE_CLIENT_PERSCLIENT_H
#define ORV_VELMORA_PERSISTENCE_CLIENT_PERSCLIENT_H

#include "bus/persistence/common/PersistenceKeyConfig.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Thread.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace orv::common::ipc
{
class CountingSemaphore;
class Object;
class RpcBuffer;
class Transfer;
} // namespace orv::common::ipc

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::persistence::client
{

struct PersRequest;

/**
 * Client of the persistence master ("orv.persmaster.tx"): configure, load and store of
 * values addressed by namespace and key, over raw request and reply messages.
 *
 * The synchronous operations run wholly in the calling thread and may run in several
 * threads at once. The asynchronous ones hand a request to the transmitter thread
 * ("PersClientTransmitter") and return the calling thread's completion semaphore, which
 * is released once when the request has completed; a thread has one request outstanding
 * at a time. The client must outlive the asynchronous requests its callers wait for.
 *
 * Time-outs in ms: 0 or more as given; below 0 the default (setDefaultTimeout) when set,
 * else 3000 (synchronous) or 0 (asynchronous). 0 waits without limit.
 */
class PersClient : public orv::common::system::Thread
{
public:
    /// Statuses of the client's own; the others come from the master (0 = success).
    static constexpr int STATUS_TRANSFER_FAILED = 6;
    static constexpr int STATUS_NO_REPLY = 42;
    static constexpr int STATUS_BUSY = 50;
    static constexpr int32_t SYNC_DEFAULT_TIMEOUT = 3000;

    /// The service id is kept; no request carries it.
    explicit PersClient(uint32_t serviceId);
    /// The form other components call; the bus client and serializer are not used.
    PersClient(uint32_t serviceId, orv::communication::ICommunicationClient* pComClient,
               orv::communication::OrvEventSerializer* pSerializer);
    /// Stops the transmitter; requests still queued or pending are dropped unsignalled.
    ~PersClient() override;

    /// Binds the master's channel and starts the transmitter; once, before any request.
    /// Without the master the process ends.
    void init();
    void setDefaultTimeout(int32_t ms);
    uint32_t getServiceId() const { return m_ServiceId; }

    /// The status; on 0 the value's bytes are written from the buffer's position (at most
    /// 32768 and the buffer's capacity), which is then set to 0. 42: no usable reply.
    int32_t syncLoad(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value, int32_t timeoutMs);
    /// Stores the written bytes of value.
    int32_t syncStore(uint32_t nameSpace, uint32_t key, const orv::common::ipc::RpcBuffer& value,
                      int32_t timeoutMs);
    /// One truth value per record of the reply (true: status 0); all false without reply.
    std::vector<bool> syncConfigure(const std::vector<common::PersistenceKeyConfig>& items,
                                    int32_t timeoutMs);

    /// The value and status are written before the semaphore is released.
    orv::common::ipc::CountingSemaphore* load(uint32_t nameSpace, uint32_t key,
                                              orv::common::ipc::RpcBuffer& value, int* pStatus,
                                              int32_t timeoutMs);
    orv::common::ipc::CountingSemaphore* store(uint32_t nameSpace, uint32_t key,
                                               const orv::common::ipc::RpcBuffer& value, int* pStatus,
                                               int32_t timeoutMs);
    /// results gets one false per item at once, then one entry per record of the reply.
    orv::common::ipc::CountingSemaphore* configure(const std::vector<common::PersistenceKeyConfig>& items,
                                                   std::vector<bool>& results, int32_t timeoutMs);

    void run() override;

private:
    int32_t resolveTimeout(int32_t timeoutMs, int32_t fallback) const;
    uint32_t syncWait(int32_t timeoutMs) const;
    bool syncCall(std::vector<uint8_t>& request, std::vector<uint8_t>& reply, uint32_t& received,
                  int32_t timeoutMs);
    orv::common::ipc::CountingSemaphore* handOver(std::unique_ptr<PersRequest> pRequest, const char* name,
                                                  int32_t timeoutMs);

    // On the transmitter thread.
    void sendNext();
    void addPending(PersRequest* pRequest);
    void complete(PersRequest* pRequest);
    void applyReply(PersRequest& request);
    void expire();
    void finish(PersRequest* pRequest);
    void shutDown();

    orv::common::ipc::Object* m_SndCon;
    const uint32_t m_ServiceId;
    std::mutex m_Mutex; // guards m_Queue
    orv::common::ipc::CountingSemaphore* m_pSemaphore;
    std::list<std::unique_ptr<PersRequest>> m_Queue;
    // Only the transmitter thread touches these.
    std::list<std::unique_ptr<PersRequest>> m_Pending;
    std::atomic<bool> m_Stop;
    orv::common::logging::Logger m_Logger;
    std::atomic<int32_t> m_DefaultTimeout;
};

} // namespace orv::velmora::persistence::client

#endif
