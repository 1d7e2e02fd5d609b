/*
 * Connects the process to the event-bus manager and carries traffic both ways. Outgoing events are
 * serialised into one shared buffer and sent under the send mutex. Incoming frames arrive on the
 * connection's receive thread: administration frames are handled on the spot, others are copied
 * once and pushed to the queues that m_Routes lists for their event id. Queues call back in to add
 * or drop routes, and the manager hears only of an id's first and last queue. connect has to come
 * before subscribing and sending, which return false until then.
 */
#include "bus/CommunicationClient.h"

#include "bus/AdminEvents.h"
#include "bus/Buffer.h"
#include "bus/ComClientQueue.h"
#include "bus/OrvEventSerializer.h"
#include "bus/client/BusWire.h"
#include "bus/client/Connection.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/time/Clock.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ios>
#include <sstream>

namespace orv::communication
{

using orv::common::ipc::RpcBuffer;
using orv::common::system::MutexGuard;
using orv::common::time::Clock;

std::atomic<CommunicationClient*> CommunicationClient::s_Instance{nullptr};

namespace
{
// Empty pieces are kept and the result has at least one element: "a,,b" gives "a", "" and "b", and
// an empty text gives one empty piece.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(separator, start);
        // At the last piece end is npos, so the count is huge and substr cuts it to what is left.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
        {
            return parts;
        }
        start = end + 1;
    }
}

// Seconds as the setting gives them: a leading decimal number, negative counting as 0 and
// anything beyond 32 bits as the largest value.
uint32_t parseSeconds(const std::string& text)
{
    // strtoll gives 0 when no number leads and saturates instead of wrapping, so the clamp gets a
    // defined value for any text: "5s" gives 5, "x" gives 0.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<uint32_t>(std::clamp<long long>(value, 0, UINT32_MAX));
}

// A limit in milliseconds; deadlines are compared as signed 32-bit tick differences, so
// no limit may exceed INT32_MAX.
uint32_t limitMillis(uint64_t seconds)
{
    // Multiplied in 64 bits so that the product of a 32-bit setting cannot wrap: 2147483 seconds
    // give 2147483000 ms, while 2147484 seconds would pass INT32_MAX and are cut to 2147483647.
    return static_cast<uint32_t>(std::min<uint64_t>(seconds * 1000u, INT32_MAX));
}

const uint32_t DEFAULT_LIMITS[] = {2, 10, 30, 120}; // seconds by priority index
} // namespace

CommunicationClient* CommunicationClient::getInstance()
{
    // Made once on first use and never destroyed: threads of the process may still send
    // while it ends.
    static CommunicationClient* const s_pClient = []
    {
        CommunicationClient* pClient = new CommunicationClient();
        // The release store pairs with the acquire load in drainInstance, so a thread that sees
        // the pointer also sees the finished client.
        s_Instance.store(pClient, std::memory_order_release);
        return pClient;
    }();
    return s_pClient;
}

CommunicationClient::CommunicationClient(OrvEventSerializer* pSerializer)
    : m_pConnection(nullptr),
      m_pSerializer(pSerializer != nullptr ? pSerializer : OrvEventSerializer::getInstance()),
      m_pSendBuffer(new char[INITIAL_SEND_CAPACITY]), m_SendCapacity(INITIAL_SEND_CAPACITY),
      m_pDefaultQueue(nullptr), m_Logger("orv.communication.comclient")
{
    // Has to run before the default queue is made, because getWatchdogTimeout looks in m_Limits
    // first. Without a "default" entry there, priority 2 gives that queue 30000 ms.
    readWatchdogSetting();
    auto defaultQueue =
        std::make_unique<ComClientQueue>("default", getWatchdogTimeout("default", 2), this, m_pSerializer);
    m_pDefaultQueue = defaultQueue.get();
    MutexGuard guard(m_QueueTableMutex);
    m_Queues["default"] = std::move(defaultQueue);
}

CommunicationClient::~CommunicationClient()
{
    // The receive thread ends first, so no frame arrives while the queues go.
    {
        MutexGuard connectGuard(m_ConnectMutex);
        MutexGuard sendGuard(m_SendMutex);
        m_pConnection = nullptr;
    }
    // Reset outside both mutexes: the receive thread may be waiting for the send mutex in
    // sendFrame to answer a ping, and could not end while it is held here.
    m_pConnectionOwner.reset();
    std::map<std::string, std::unique_ptr<ComClientQueue>> queues;
    {
        MutexGuard guard(m_QueueTableMutex);
        // Swapped out so that the queues are destroyed without the table mutex, which
        // subscribeQueue, unsubscribeQueue and removeQueue take. removeQueue then finds no entry
        // to release.
        queues.swap(m_Queues);
    }
    queues.clear();
}

// "default=5,radio=20" stores 5 and 20 seconds under those names. An item without exactly one '='
// is skipped, a repeated name keeps its last value, and blanks are not trimmed, so they become
// part of the name.
void CommunicationClient::readWatchdogSetting()
{
    const char* pSetting = std::getenv(WATCHDOG_SETTING);
    if (pSetting == nullptr)
    {
        return;
    }
    for (const std::string& item : split(pSetting, ','))
    {
        const std::vector<std::string> parts = split(item, '=');
        if (parts.size() == 2)
        {
            m_Limits[parts[0]] = parseSeconds(parts[1]);
        }
    }
}

uint32_t CommunicationClient::getWatchdogTimeout(const std::string& name, int priority) const
{
    const auto it = m_Limits.find(name);
    if (it != m_Limits.end())
    {
        return limitMillis(it->second);
    }
    // The cast turns a negative priority into a large index, so one comparison rejects both ends:
    // 1 gives 10000 ms, while -1 and 4 fall through to 30000.
    const unsigned int index = static_cast<unsigned int>(priority);
    if (index < sizeof DEFAULT_LIMITS / sizeof DEFAULT_LIMITS[0])
    {
        return limitMillis(DEFAULT_LIMITS[index]);
    }
    return 30000;
}

void CommunicationClient::connect(const std::string& name, const char* pUrl, bool createServer)
{
    MutexGuard guard(m_ConnectMutex);
    // Checked under the connect mutex, so two callers cannot both make a connection. If create
    // throws, the pointer is still null and a later call can try again.
    if (m_pConnection.load() != nullptr)
    {
        return;
    }
    adopt(name, client::Connection::create(this, &m_Logger, pUrl));
    if (!createServer)
    {
        return;
    }
    // A server is made for a null URL or for a plain name. LOCAL_URL and anything containing "://"
    // get none, even with createServer set.
    if (pUrl == nullptr)
    {
        orv::common::ipc::createConnectServer("qnx:root", 0);
    }
    else if (std::strcmp(pUrl, client::BusWire::LOCAL_URL) != 0 && std::strstr(pUrl, "://") == nullptr)
    {
        orv::common::ipc::createConnectServer(pUrl, 5555);
    }
}

// When a connection is already in place, the one passed in is destroyed as the call returns.
void CommunicationClient::connect(const std::string& name, std::unique_ptr<client::Connection> connection)
{
    MutexGuard guard(m_ConnectMutex);
    if (m_pConnection.load() != nullptr)
    {
        return;
    }
    adopt(name, std::move(connection));
}

// The caller holds the connect mutex. The pointer has to be set before the client name is sent,
// because send refuses while it is null.
void CommunicationClient::adopt(const std::string& name, std::unique_ptr<client::Connection> connection)
{
    m_pConnectionOwner = std::move(connection);
    m_pConnection = m_pConnectionOwner.get();
    event::OrvEventPtr clientName(new ClientNameEvent(AdminEvent::CLIENT_NAME, name));
    send(clientName);
}

// The first request fixes a queue's limit; a later one that asks for another limit is logged and
// gets the same queue. Asking with priority 1 and then 3 logs 10000ms vs. 120000ms and keeps
// 10000. The table owns the queue, so the caller must not delete it.
IComClientQueue* CommunicationClient::getQueue(const std::string& name, int priority)
{
    MutexGuard guard(m_QueueTableMutex);
    const uint32_t limit = getWatchdogTimeout(name, priority);
    const auto it = m_Queues.find(name);
    if (it != m_Queues.end())
    {
        if (it->second->getLimit() != limit)
        {
            m_Logger << 4 << "Different timeouts specified for queue '" << name
                     << "': " << it->second->getLimit() << "ms vs. " << limit << "ms";
        }
        return it->second.get();
    }
    auto queue = std::make_unique<ComClientQueue>(name, limit, this, m_pSerializer);
    ComClientQueue* pQueue = queue.get();
    m_Queues[name] = std::move(queue);
    return pQueue;
}

bool CommunicationClient::send(event::OrvEventPtr& event)
{
    if (m_pConnection.load() == nullptr || !event)
    {
        return false;
    }
    // Held until the connection's send returns, since all senders share the one buffer. The
    // pointer is read again because the destructor may have cleared it since the first check.
    MutexGuard guard(m_SendMutex);
    client::Connection* pConnection = m_pConnection.load();
    if (pConnection == nullptr)
    {
        return false;
    }
    for (;;)
    {
        RpcBuffer buffer;
        buffer.init(m_pSendBuffer.get(), m_SendCapacity);
        m_pSerializer->serialize(buffer, *event);
        if (!buffer.isOverflowed())
        {
            return pConnection->send(buffer.getData(), buffer.getSize());
        }
        // Guards the doubling against 32-bit wrap. An event of 20000 bytes grows the buffer from
        // 8192 over 16384 to 32768 and is serialised afresh each time; the larger buffer is kept
        // for later events. At 2147483648 the next doubling would give 0, so the event is given
        // up.
        if (m_SendCapacity > UINT32_MAX / 2)
        {
            m_Logger << 5 << "CommunicationClient: event 0x" << std::hex << event->getEventId()
                     << " is too large to send";
            return false;
        }
        m_SendCapacity *= 2;
        m_pSendBuffer.reset(new char[m_SendCapacity]);
    }
}

bool CommunicationClient::sendFrame(const void* pData, uint32_t size)
{
    // Under the send lock: the client's end takes the connection away under it, so a frame
    // that a queue or receive thread sends is either out before or not sent at all.
    MutexGuard guard(m_SendMutex);
    client::Connection* pConnection = m_pConnection.load();
    return pConnection != nullptr && pConnection->send(pData, size);
}

bool CommunicationClient::subscribe(IComReceive* pReceiver, const std::vector<uint32_t>& ids)
{
    return m_pDefaultQueue->subscribe(pReceiver, ids);
}

bool CommunicationClient::subscribe(IComReceive* pReceiver, const uint32_t* pIds, int count)
{
    return m_pDefaultQueue->subscribe(pReceiver, pIds, count);
}

bool CommunicationClient::unsubscribe(IComReceive* pReceiver)
{
    return m_pDefaultQueue->unsubscribe(pReceiver);
}

bool CommunicationClient::drainInstance(uint32_t timeoutMs)
{
    CommunicationClient* pClient = s_Instance.load(std::memory_order_acquire);
    return pClient == nullptr || pClient->drain(timeoutMs);
}

bool CommunicationClient::drain(uint32_t timeoutMs)
{
    client::Connection* pConnection = m_pConnection.load();
    return pConnection == nullptr || pConnection->drain(timeoutMs);
}

bool CommunicationClient::sendAdminRequest(int kind, uint32_t value, const char* pText)
{
    uint32_t id;
    switch (kind)
    {
    case 0:
        return true;
    case 1:
        id = AdminEvent::ADMIN_REQUEST_1;
        break;
    case 2:
        id = AdminEvent::ADMIN_REQUEST_2;
        break;
    default:
        return false;
    }
    event::OrvEventPtr request(new AdminRequestEvent(id, value, pText != nullptr ? pText : ""));
    return send(request);
}

bool CommunicationClient::sendAnnouncement(uint32_t id, const std::vector<uint32_t>& ids)
{
    event::OrvEventPtr announcement(new SubscriptionEvent(id, AdminEvent::SUBSCRIPTION_TEXT,
                                                          std::vector<unsigned int>(ids.begin(), ids.end())));
    return send(announcement);
}

// Adds the queue to the route of each id and announces only ids that had no queue before. If
// another queue already has 5, subscribing 5 and 6 announces just 6. An id repeated in the list is
// neither routed nor announced twice.
bool CommunicationClient::subscribeQueue(ComClientQueue* pQueue, const std::vector<uint32_t>& ids)
{
    if (m_pConnection.load() == nullptr)
    {
        return false;
    }
    std::vector<uint32_t> fresh;
    {
        MutexGuard guard(m_QueueTableMutex);
        for (uint32_t id : ids)
        {
            std::vector<ComClientQueue*>& route = m_Routes[id];
            if (route.empty())
            {
                fresh.push_back(id);
            }
            if (std::find(route.begin(), route.end(), pQueue) == route.end())
            {
                route.push_back(pQueue);
            }
        }
    }
    // Sent after the table mutex is released, so the receive thread can go on routing meanwhile.
    return fresh.empty() ? true : sendAnnouncement(AdminEvent::SUBSCRIBE, fresh);
}

// The reverse of subscribeQueue: an id is announced as gone only when its last queue leaves, and
// ids without a route are passed over. Empty routes are erased, so an entry in m_Routes has at
// least one queue.
bool CommunicationClient::unsubscribeQueue(ComClientQueue* pQueue, const std::vector<uint32_t>& ids)
{
    if (m_pConnection.load() == nullptr)
    {
        return false;
    }
    std::vector<uint32_t> gone;
    {
        MutexGuard guard(m_QueueTableMutex);
        for (uint32_t id : ids)
        {
            const auto it = m_Routes.find(id);
            if (it == m_Routes.end())
            {
                continue;
            }
            std::vector<ComClientQueue*>& route = it->second;
            route.erase(std::remove(route.begin(), route.end(), pQueue), route.end());
            if (route.empty())
            {
                m_Routes.erase(it);
                gone.push_back(id);
            }
        }
    }
    return gone.empty() ? true : sendAnnouncement(AdminEvent::UNSUBSCRIBE, gone);
}

// The pointer is compared as well as the name, so another queue under the same name keeps its
// entry. Routes are not touched here; unsubscribeQueue drops those.
void CommunicationClient::removeQueue(ComClientQueue* pQueue)
{
    MutexGuard guard(m_QueueTableMutex);
    const auto it = m_Queues.find(pQueue->getQueueName());
    if (it != m_Queues.end() && it->second.get() == pQueue)
    {
        it->second.release(); // the queue is being destroyed by its owner
        m_Queues.erase(it);
    }
}

void CommunicationClient::receive(const char* pData, uint32_t size)
{
    // Frames come from another process: anything that cannot hold an event id is dropped.
    if (size < 4)
    {
        m_Logger << 4 << "CommunicationClient: frame of " << size << " bytes dropped";
        return;
    }
    uint32_t id;
    // Copied bytewise because pData need not be aligned for a 32-bit read.
    std::memcpy(&id, pData, sizeof id);
    if (AdminEvent::isAdministrative(id))
    {
        answerPing(pData, size);
        return;
    }
    Buffer* pFrame = allocBuffer(size);
    std::memcpy(pFrame->getData(), pData, size);
    pFrame->m_Used = size;
    // Stamped once before routing, so time spent waiting in a queue counts towards the watchdog
    // limit.
    pFrame->m_ArrivalTick = Clock::getTickCounter();
    {
        // Held while pushing, so the route cannot change under the loop. push may take the queue's
        // own mutex inside it, but not the other way round.
        MutexGuard guard(m_QueueTableMutex);
        const auto it = m_Routes.find(id);
        if (it != m_Routes.end())
        {
            for (ComClientQueue* pQueue : it->second)
            {
                pQueue->push(pFrame);
            }
        }
    }
    // Gives up only this method's reference; each push took one more, so the frame lives until the
    // last queue is done with it. Without a route it ends here.
    releaseBuffer(pFrame);
}

void CommunicationClient::answerPing(const char* pData, uint32_t size)
{
    RpcBuffer frame;
    frame.init(const_cast<char*>(pData), size);
    const uint32_t id = static_cast<uint32_t>(frame.getInt());
    if (id != AdminEvent::PING)
    {
        m_Logger << 4 << "Unhandled admin event: 0x" << std::hex << id;
        return;
    }
    const uint32_t now = Clock::getTickCounter();
    {
        // Each ping also drives the watchdog: all queues are checked against the same tick, before
        // the sequence number is looked at, so even a ping that is too short triggers the check.
        MutexGuard guard(m_QueueTableMutex);
        for (const auto& entry : m_Queues)
        {
            entry.second->checkWatchdog(now);
        }
    }
    if (frame.getRemainingReadSize() < 4)
    {
        m_Logger << 4 << "CommunicationClient: ping of " << size
                 << " bytes without a sequence number dropped";
        return;
    }
    const uint32_t sequence = static_cast<uint32_t>(frame.getInt());
    char reply[8];
    RpcBuffer answer;
    answer.init(reply, sizeof reply);
    answer.storeInt(static_cast<int32_t>(AdminEvent::PING_REPLY));
    // Added as unsigned so that the sequence wraps without signed overflow: 41 is answered with
    // 42, 0xFFFFFFFF with 0.
    answer.storeInt(static_cast<int32_t>(sequence + 1u));
    sendFrame(reply, sizeof reply);
}

// Only logs. The connection pointer stays set, so a later connect still returns early.
void CommunicationClient::disconnected()
{
    m_Logger << 5 << "CommunicationClient disconnected! Communication dead...";
}

// Must not take the queue-table mutex, which answerPing holds while the queues are checked;
// sendFrame needs only the send mutex. The order of the stored fields is the layout of the report
// and has to stay as it is.
void CommunicationClient::reportWatchdog(const std::string& queueName, uint32_t eventId, uint32_t entered,
                                         uint32_t started, uint32_t deadline, uint32_t now)
{
    RpcBuffer report(256);
    report.storeInt(static_cast<int32_t>(AdminEvent::WATCHDOG_REPORT));
    report.storeString(queueName);
    for (uint32_t value : {eventId, entered, started, deadline, now})
    {
        report.storeInt(static_cast<int32_t>(value));
    }
    sendFrame(report.getData(), report.getSize());
    // Logged whether or not the report could be sent. std::dec undoes the hex mode, which would
    // otherwise carry on into the ticks.
    m_Logger << 6 << "\033[41mCommunicationClient watchdog: queue: '" << queueName << "' event: 0x"
             << std::hex << eventId << std::dec << " entered: " << entered << " started: " << started
             << " deadline: " << deadline << " now: " << now << "\033[0m";
}

} // namespace orv::communication
