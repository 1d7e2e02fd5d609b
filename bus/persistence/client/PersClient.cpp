/*
 * Sends load, store and configure requests to the persistence master over an IPC connection,
 * either blocking the caller or through a transmitter thread. The synchronous methods wait in
 * syncCall and decode the reply on the caller's thread. The asynchronous ones give a PersRequest
 * to handOver, which queues it and returns the calling thread's semaphore; run moves it from
 * m_Queue to m_Pending, and a reply, a failure or its deadline ends it in finish, which signals
 * that semaphore. m_Queue is shared under m_Mutex, while m_Pending belongs to the transmitter.
 * init must come before any request.
 */
#include "bus/persistence/client/PersClient.h"

#include "bus/persistence/client/PersRequest.h"
#include "bus/persistence/client/PersThreadContext.h"
#include "bus/persistence/common/PersMessage.h"
#include "platform/common/errors/AssertFatal.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/Clock.h"

#include <algorithm>
#include <ios>

namespace orv::velmora::persistence::client
{

namespace ipc = orv::common::ipc;
using common::PersistenceKeyConfig;
using common::PersistenceKeyStatus;
using common::PersMessage;
using orv::common::ipc::RpcBuffer;
using orv::common::time::Clock;

namespace
{
const char* const LOG_CHANNEL = "orv.velmora.persistence.client";

// Signed distance between two ticks of the wrapping millisecond counter.
int32_t ticksUntil(uint32_t deadline, uint32_t now)
{
    // The subtraction wraps, so the sign is right across a counter overflow: deadline 5 and now
    // 0xFFFFFFFB give 10, not a large negative number. This holds while the two ticks are less
    // than 2^31 ms apart.
    return static_cast<int32_t>(deadline - now);
}

void logRecords(const orv::common::logging::Logger& logger, const std::vector<PersistenceKeyStatus>& records,
                std::vector<bool>& results)
{
    // The old results are replaced by one entry per record of the reply, in the reply's order.
    results.clear();
    for (const PersistenceKeyStatus& record : records)
    {
        logger << 2 << "ns=" << std::hex << record.m_Namespace << std::dec << " key=" << record.m_Key
               << " status=" << record.m_Status;
        results.push_back(record.m_Status == PersMessage::STATUS_SUCCESS);
    }
}

uint32_t loadReplySize(const RpcBuffer& value, uint32_t limit)
{
    // The limit bounds the value part and the header comes on top. The asynchronous load passes
    // UINT32_MAX less the header size, so that this sum cannot wrap.
    return std::min(value.getCapacity(), limit) + PersMessage::REPLY_HEADER_SIZE;
}
} // namespace

PersClient::PersClient(uint32_t serviceId)
    : Thread("PersClientTransmitter"), m_SndCon(nullptr), m_ServiceId(serviceId), m_pSemaphore(nullptr),
      m_Stop(false), m_Logger(LOG_CHANNEL), m_DefaultTimeout(-1)
{
}

// Requests travel over the IPC connection that init opens, so the two bus objects are not needed
// here.
PersClient::PersClient(uint32_t serviceId, orv::communication::ICommunicationClient*,
                       orv::communication::OrvEventSerializer*)
    : PersClient(serviceId)
{
}

PersClient::~PersClient()
{
    // Set before the semaphore is released, so the transmitter sees it when it wakes. The
    // semaphore exists only after init, so it also tells whether there is a thread to join. Both
    // IPC objects are unlinked after the join because run uses them until it returns.
    m_Stop = true;
    if (m_pSemaphore != nullptr)
    {
        ipc::releaseSemaphore(m_pSemaphore);
        join();
    }
    ipc::unlinkObject(m_pSemaphore);
    ipc::unlinkObject(m_SndCon);
}

void PersClient::init()
{
    m_SndCon = ipc::getNamedObject(PersMessage::MASTER_NAME);
    ORV_ASSERT(m_SndCon);
    // Created before the thread starts, because run arms it as its first step. The count of 0 lets
    // the transmitter sleep until handOver or the destructor releases it.
    m_pSemaphore = ipc::createCountingSemaphore(0);
    start();
}

void PersClient::setDefaultTimeout(int32_t ms)
{
    // A negative value means no default: each call without a timeout of its own then gets the
    // fallback of its kind.
    m_DefaultTimeout = ms;
}

int32_t PersClient::resolveTimeout(int32_t timeoutMs, int32_t fallback) const
{
    if (timeoutMs >= 0)
    {
        return timeoutMs;
    }
    // Read once, so the test and the returned value agree even if the default is changed in
    // between. With timeoutMs -1 and a default of 500 the result is 500; with a default of -1 it
    // is the fallback.
    const int32_t defaultTimeout = m_DefaultTimeout;
    return defaultTimeout >= 0 ? defaultTimeout : fallback;
}

uint32_t PersClient::syncWait(int32_t timeoutMs) const
{
    const int32_t resolved = resolveTimeout(timeoutMs, SYNC_DEFAULT_TIMEOUT);
    // Zero means no limit, whether it comes from the caller or from the default.
    return resolved == 0 ? Clock::WAIT_FOREVER : static_cast<uint32_t>(resolved);
}

bool PersClient::syncCall(std::vector<uint8_t>& request, std::vector<uint8_t>& reply, uint32_t& received,
                          int32_t timeoutMs)
{
    // Both transfers point into the caller's vectors, which must keep their size until the call
    // returns.
    ipc::Transfer send(request.data(), static_cast<uint32_t>(request.size()));
    ipc::Transfer receive(reply.data(), static_cast<uint32_t>(reply.size()));
    if (!ipc::call(m_SndCon, send, receive, syncWait(timeoutMs)))
    {
        return false;
    }
    received = receive.m_ByteCount;
    // Less than header and status cannot be read: as good as no reply.
    if (received < PersMessage::REPLY_HEADER_SIZE)
    {
        m_Logger << 5 << "PersClient reply too short: " << received << " bytes";
        return false;
    }
    return true;
}

int32_t PersClient::syncLoad(uint32_t nameSpace, uint32_t key, RpcBuffer& value, int32_t timeoutMs)
{
    m_Logger << 2 << "syncLoad: NS=" << std::hex << nameSpace << std::dec << " Key=" << key;
    std::vector<uint8_t> request = PersMessage::makeLoadRequest(nameSpace, key);
    // A value buffer larger than SYNC_LOAD_LIMIT does not enlarge the reply beyond that limit;
    // load has no such bound.
    std::vector<uint8_t> reply(loadReplySize(value, PersMessage::SYNC_LOAD_LIMIT));
    uint32_t received = 0;
    int32_t status = STATUS_NO_REPLY;
    // A failed call and a reply too short to read both end here, and the value buffer is left
    // untouched.
    if (!syncCall(request, reply, received, timeoutMs) ||
        !PersMessage::readStatus(reply.data(), received, status))
    {
        m_Logger << 3 << "syncLoad request timed out";
        return STATUS_NO_REPLY;
    }
    // Bytes after the header are the value; a reply of exactly the header size carries a status
    // alone.
    if (received > PersMessage::REPLY_HEADER_SIZE)
    {
        value.storeBlob(reply.data() + PersMessage::REPLY_HEADER_SIZE,
                        received - PersMessage::REPLY_HEADER_SIZE);
    }
    value.setPos(0);
    m_Logger << 2 << "syncLoad reply len=" << received << " status=" << status;
    return status;
}

int32_t PersClient::syncStore(uint32_t nameSpace, uint32_t key, const RpcBuffer& value, int32_t timeoutMs)
{
    m_Logger << 2 << "syncStore: NS=" << std::hex << nameSpace << std::dec << " Key=" << key;
    std::vector<uint8_t> request =
        PersMessage::makeStoreRequest(nameSpace, key, value.getData(), value.getSize());
    std::vector<uint8_t> reply(PersMessage::REPLY_HEADER_SIZE);
    uint32_t received = 0;
    int32_t status = STATUS_NO_REPLY;
    if (!syncCall(request, reply, received, timeoutMs) ||
        !PersMessage::readStatus(reply.data(), received, status))
    {
        m_Logger << 3 << "syncStore request timed out";
        return STATUS_NO_REPLY;
    }
    m_Logger << 2 << "syncStore reply len=" << received << " status=" << status;
    return status;
}

std::vector<bool> PersClient::syncConfigure(const std::vector<PersistenceKeyConfig>& items, int32_t timeoutMs)
{
    m_Logger << 2 << "syncConfigure " << items.size() << " items";
    std::vector<uint8_t> request = PersMessage::makeConfigureRequest(items);
    std::vector<uint8_t> reply(PersMessage::REPLY_HEADER_SIZE +
                               PersMessage::STATUS_RECORD_SIZE * items.size());
    uint32_t received = 0;
    std::vector<PersistenceKeyStatus> records;
    if (!syncCall(request, reply, received, timeoutMs) ||
        !PersMessage::readConfigureReply(reply.data(), received, records))
    {
        m_Logger << 3 << "syncConfigure request timed out";
        // The caller still gets one entry per item, all false, when there is no usable reply.
        return std::vector<bool>(items.size(), false);
    }
    std::vector<bool> results;
    logRecords(m_Logger, records, results);
    return results;
}

// Returns at once with the semaphore to wait on. The transmitter writes through pStatus and value
// later, so both must stay valid until the semaphore is signalled, and value must not be read
// before then.
ipc::CountingSemaphore* PersClient::load(uint32_t nameSpace, uint32_t key, RpcBuffer& value, int* pStatus,
                                         int32_t timeoutMs)
{
    m_Logger << 2 << "load: NS=" << std::hex << nameSpace << std::dec << " Key=" << key;
    // Unlike the synchronous load, the whole capacity of the buffer.
    auto pRequest = std::make_unique<PersRequest>(
        PersMessage::OP_LOAD, PersMessage::makeLoadRequest(nameSpace, key),
        loadReplySize(value, UINT32_MAX - PersMessage::REPLY_HEADER_SIZE), PersThreadContext::getCurrent());
    pRequest->m_pStatus = pStatus;
    pRequest->m_pValue = &value;
    return handOver(std::move(pRequest), "load", timeoutMs);
}

// The request keeps no pointer to value, so the caller may reuse that buffer after the return.
// pStatus is kept and must stay valid until the semaphore is signalled.
ipc::CountingSemaphore* PersClient::store(uint32_t nameSpace, uint32_t key, const RpcBuffer& value,
                                          int* pStatus, int32_t timeoutMs)
{
    m_Logger << 2 << "store: NS=" << std::hex << nameSpace << std::dec << " Key=" << key;
    auto pRequest = std::make_unique<PersRequest>(
        PersMessage::OP_STORE,
        PersMessage::makeStoreRequest(nameSpace, key, value.getData(), value.getSize()),
        PersMessage::REPLY_HEADER_SIZE, PersThreadContext::getCurrent());
    pRequest->m_pStatus = pStatus;
    return handOver(std::move(pRequest), "store", timeoutMs);
}

ipc::CountingSemaphore* PersClient::configure(const std::vector<PersistenceKeyConfig>& items,
                                              std::vector<bool>& results, int32_t timeoutMs)
{
    m_Logger << 2 << "configure " << items.size() << " items";
    // A request that expires or fails in transfer never touches the results again, so they then
    // read as false for each item. The vector itself must outlive the request, which keeps a
    // pointer to it.
    results.assign(items.size(), false);
    auto pRequest =
        std::make_unique<PersRequest>(PersMessage::OP_CONFIGURE, PersMessage::makeConfigureRequest(items),
                                      static_cast<uint32_t>(PersMessage::REPLY_HEADER_SIZE +
                                                            PersMessage::STATUS_RECORD_SIZE * items.size()),
                                      PersThreadContext::getCurrent());
    pRequest->m_pResults = &results;
    return handOver(std::move(pRequest), "configure", timeoutMs);
}

// Allows one asynchronous request per thread context at a time, because a context has a single
// semaphore and a second completion could not be told from the first.
ipc::CountingSemaphore* PersClient::handOver(std::unique_ptr<PersRequest> pRequest, const char* name,
                                             int32_t timeoutMs)
{
    ORV_ASSERT(m_pSemaphore != nullptr);
    PersThreadContext& context = *pRequest->m_pContext;
    if (context.m_Busy.load() != 0)
    {
        // The new request is discarded here and only its status tells the caller so. The semaphore
        // returned is still the one of the request under way, and its next signal belongs to that
        // request.
        if (pRequest->m_pStatus != nullptr)
        {
            *pRequest->m_pStatus = STATUS_BUSY;
        }
        m_Logger << 2 << name << " query already in progress";
        return context.getSemaphore();
    }
    context.m_Busy = 1;
    const int32_t resolved = resolveTimeout(timeoutMs, 0);
    pRequest->m_NoDeadline = resolved == 0;
    // The time runs from here, not from the sending, so waiting in the queue uses it up: 500 ms at
    // tick 1000 gives deadline 1500, and a request sent at tick 1200 has 300 ms left. With
    // m_NoDeadline set this value is not looked at.
    pRequest->m_Deadline = Clock::getTickCounter() + static_cast<uint32_t>(resolved);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(std::move(pRequest));
    }
    // Released after the push, one count per queued request, so each wake-up finds its request in
    // the queue.
    ipc::releaseSemaphore(m_pSemaphore);
    return context.getSemaphore();
}

// The transmitter's loop waits in one place for three things: a wake-up from the semaphore, the
// end of a transfer and the earliest deadline. It alone works on m_Pending, which therefore needs
// no lock.
void PersClient::run()
{
    ipc::Transfer wake(nullptr, 0);
    ipc::armSemaphore(m_pSemaphore, wake);
    for (;;)
    {
        uint32_t waitMs = Clock::WAIT_FOREVER;
        if (!m_Pending.empty())
        {
            // The list is sorted, so the front has the earliest deadline; if the front has none,
            // neither has any request behind it.
            const PersRequest& front = *m_Pending.front();
            if (!front.m_NoDeadline)
            {
                // Deadline 1500 at tick 1200 waits 300 ms. At tick 1600 the distance is -100 and
                // becomes 0; without the clamp the cast would turn it into a wait of 4294967196
                // ms.
                waitMs =
                    static_cast<uint32_t>(std::max(ticksUntil(front.m_Deadline, Clock::getTickCounter()), 0));
            }
            m_Logger << 2 << "Transmitter next pending request len: " << front.m_Request.size()
                     << " with timeout " << waitMs;
        }
        ipc::Transfer* pDone = ipc::wait(waitMs);
        if (pDone == nullptr)
        {
            m_Logger << 2 << "Async request timed out";
            expire();
        }
        else if (pDone == &wake)
        {
            // Checked before sending, since the destructor releases the semaphore without queueing
            // a request. Requests still queued are then given up, not sent.
            if (m_Stop)
            {
                shutDown();
                return;
            }
            // One request per wake-up matches the one count it consumed. The semaphore has to be
            // armed again afterwards, or later releases would not end the wait.
            sendNext();
            wake.init(nullptr, 0);
            ipc::armSemaphore(m_pSemaphore, wake);
        }
        else
        {
            // A transfer other than wake belongs to a request, and its cookie leads back to it.
            PersRequest* p = reinterpret_cast<PersRequest*>(pDone->m_Cookie);
            ORV_ASSERT(p);
            complete(p);
        }
    }
}

void PersClient::sendNext()
{
    std::unique_ptr<PersRequest> pNext;
    {
        // The lock covers taking the request out of the queue, not the sending, so callers in
        // handOver are not held up by IPC.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Queue.empty())
        {
            return;
        }
        pNext = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    m_Logger << 2 << "Transmitter new request len: " << pNext->m_Request.size();
    PersRequest* const pRequest = pNext.get();
    // Deadlines first, earliest first; requests without one at the end.
    auto position = m_Pending.begin();
    if (pRequest->m_NoDeadline)
    {
        position = m_Pending.end();
    }
    else
    {
        // Equal deadlines are passed over too, so requests due at the same tick stay in the order
        // they were sent. With 100, 200 and an open-ended request pending, a new 200 goes between
        // the old 200 and the open-ended one.
        while (position != m_Pending.end() && !(*position)->m_NoDeadline &&
               ticksUntil((*position)->m_Deadline, pRequest->m_Deadline) <= 0)
        {
            ++position;
        }
    }
    // m_Pending takes ownership before the send, because the transfers are members of the request
    // and must live until it completes. finish also expects to find the request in this list.
    m_Pending.insert(position, std::move(pNext));
    // A request that cannot leave completes as failed through the wait all the same.
    ipc::sendAsync(m_SndCon, pRequest->m_Send, pRequest->m_Receive);
}

// Ends a request whose transfer is over, well or badly. The results are written before finish
// signals the caller, who may read them as soon as it wakes.
void PersClient::complete(PersRequest* pRequest)
{
    const ipc::Transfer& transfer = pRequest->m_Receive;
    if (transfer.m_Status == ipc::Transfer::STATUS_DONE)
    {
        applyReply(*pRequest);
    }
    else
    {
        if (pRequest->m_pStatus != nullptr)
        {
            *pRequest->m_pStatus = STATUS_TRANSFER_FAILED;
        }
        m_Logger << 5 << "PersClient call failed with Transfer::m_Status: " << transfer.m_Status
                 << " error: " << transfer.m_Error;
    }
    finish(pRequest);
}

void PersClient::applyReply(PersRequest& request)
{
    const uint8_t* const pReply = request.m_Reply.data();
    const uint32_t received = request.m_Receive.m_ByteCount;
    PersMessage::Header header;
    int32_t status = 0;
    // Only the bytes actually received count, not the size of the reply buffer.
    if (!PersMessage::readHeader(pReply, received, header) ||
        !PersMessage::readStatus(pReply, received, status))
    {
        if (request.m_pStatus != nullptr)
        {
            *request.m_pStatus = STATUS_TRANSFER_FAILED;
        }
        m_Logger << 5 << "PersClient reply too short: " << received << " bytes";
        return;
    }
    // A reply is only applied to a request of its own kind: a load's value never lands in
    // a record that has no value buffer. The caller learns that its request failed.
    if (header.m_Operation != request.m_Operation)
    {
        if (request.m_pStatus != nullptr)
        {
            *request.m_pStatus = STATUS_TRANSFER_FAILED;
        }
        m_Logger << 5 << "unknown IPC reply type " << static_cast<char>(header.m_Operation);
        return;
    }
    switch (header.m_Operation)
    {
    case PersMessage::OP_LOAD:
    {
        // Cannot go below zero, since the header and status were read from the received bytes
        // before.
        const uint32_t length = received - PersMessage::REPLY_HEADER_SIZE;
        if (request.m_pStatus != nullptr)
        {
            *request.m_pStatus = status;
        }
        if (length != 0)
        {
            request.m_pValue->storeBlob(pReply + PersMessage::REPLY_HEADER_SIZE, length);
        }
        // Done for an empty value as well, so the caller starts reading at position 0 either way.
        request.m_pValue->setPos(0);
        m_Logger << 2 << "AsyncReply load, data length=" << length << " status=" << status;
        break;
    }
    case PersMessage::OP_STORE:
        if (request.m_pStatus != nullptr)
        {
            *request.m_pStatus = status;
        }
        m_Logger << 2 << "AsyncReply store with status=" << status;
        break;
    // The operation equals that of the request, and load and store are handled above, so this is a
    // configure, the one kind that sets m_pResults.
    default:
    {
        std::vector<PersistenceKeyStatus> records;
        PersMessage::readConfigureReply(pReply, received, records);
        logRecords(m_Logger, records, *request.m_pResults);
        break;
    }
    }
}

// Ends each request whose deadline has come, from the front of the sorted list. It stops at the
// first one still running or without a deadline, as nothing behind that one can be due. A deadline
// equal to the current tick counts as reached.
void PersClient::expire()
{
    const uint32_t now = Clock::getTickCounter();
    while (!m_Pending.empty())
    {
        PersRequest* const pRequest = m_Pending.front().get();
        if (pRequest->m_NoDeadline || ticksUntil(pRequest->m_Deadline, now) > 0)
        {
            return;
        }
        // The transfer is cancelled before finish destroys the request that holds it.
        ipc::cancel(pRequest->m_Receive);
        if (pRequest->m_pStatus != nullptr)
        {
            *pRequest->m_pStatus = STATUS_NO_REPLY;
        }
        finish(pRequest);
    }
}

// Common end of a request, whether it was answered, failed or expired. The pointer is dangling
// once this returns.
void PersClient::finish(PersRequest* pRequest)
{
    auto found =
        std::find_if(m_Pending.begin(), m_Pending.end(),
                     [pRequest](const std::unique_ptr<PersRequest>& p) { return p.get() == pRequest; });
    ORV_ASSERT(found != m_Pending.end());
    // Moved out of the list first, so the request and its context pointer stay usable until the
    // end of the method.
    std::unique_ptr<PersRequest> pDone = std::move(*found);
    m_Pending.erase(found);
    // Cleared before the signal: the woken thread may ask again at once and would otherwise be
    // turned away as busy.
    pDone->m_pContext->m_Busy = 0;
    pDone->m_pContext->getSemaphore()->release();
}

// Drops all requests on the transmitter's thread, first those sent and then those still queued.
// Status and results are not written for them.
void PersClient::shutDown()
{
    const size_t pending = m_Pending.size();
    for (const std::unique_ptr<PersRequest>& pRequest : m_Pending)
    {
        // The cancel has to precede the clear below, which destroys the transfers along with their
        // requests.
        ipc::cancel(pRequest->m_Receive);
        // Not signalled, but the thread may ask again through another client.
        pRequest->m_pContext->m_Busy = 0;
    }
    m_Pending.clear();
    size_t queued = 0;
    size_t queuedLeft = 0;
    {
        // Callers may still reach the queue from their own threads, so it is emptied under the
        // lock, unlike m_Pending.
        std::lock_guard<std::mutex> lock(m_Mutex);
        queued = m_Queue.size();
        for (const std::unique_ptr<PersRequest>& pRequest : m_Queue)
        {
            // Nothing to cancel here, as these requests were never sent; their threads just stop
            // counting as busy.
            pRequest->m_pContext->m_Busy = 0;
        }
        m_Queue.clear();
        queuedLeft = m_Queue.size();
    }
    m_Logger << 2 << "Pending: " << pending << "/" << m_Pending.size() << " & queue: " << queued << "/"
             << queuedLeft;
}

} // namespace orv::velmora::persistence::client
