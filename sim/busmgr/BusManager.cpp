/*
 * Keeps the connected clients and an index from event id to subscriber numbers, and passes frames
 * between them. A front end registers a link with addClient and hands in what the client sends
 * through handleFrame, which either updates the tables or copies the frame to the subscribers'
 * links. A link that refuses a frame costs its client the registration, but only after the
 * delivery loop has ended. The public operations take m_Mutex, and the private helpers rely on it
 * being held.
 */
#include "sim/busmgr/BusManager.h"

#include "bus/AdminEvents.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "sim/busmgr/IClientLink.h"

#include <cstring>
#include <exception>
#include <ios>
#include <sstream>

namespace orv::sim::busmgr
{

using namespace orv::communication;
using orv::common::ipc::RpcBuffer;

BusManager::BusManager() : m_NextClient(1), m_PingSequence(0), m_Logger("orv.sim.busmgr") {}

BusManager::~BusManager() = default;

uint64_t BusManager::addClient(const std::shared_ptr<IClientLink>& pLink, const std::string& transport)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Numbers are not reused, so a late removeClient for a client already dropped cannot hit a
    // newer one.
    const uint64_t number = m_NextClient++;
    Client& client = m_Clients[number];
    client.m_Transport = transport;
    client.m_pLink = pLink;
    m_Logger << 3 << "client " << number << " connected over " << transport;
    return number;
}

void BusManager::removeClient(uint64_t client)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    removeLocked(client);
}

// Needs m_Mutex held. The client's own id set leads to the index entries to clean, so the two
// tables stay mirror images and no subscriber number outlives its client. Emptied sets are erased
// too, which keeps the index to ids somebody listens to.
void BusManager::removeLocked(uint64_t number)
{
    const auto it = m_Clients.find(number);
    if (it == m_Clients.end())
    {
        return;
    }
    for (uint32_t id : it->second.m_Ids)
    {
        const auto subscribers = m_Subscribers.find(id);
        if (subscribers != m_Subscribers.end())
        {
            subscribers->second.erase(number);
            if (subscribers->second.empty())
            {
                m_Subscribers.erase(subscribers);
            }
        }
    }
    // Logged before the erase, because describe() reads the record.
    m_Logger << 3 << describe(number, it->second) << " left";
    m_Clients.erase(it);
}

size_t BusManager::getClientCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Clients.size();
}

// Gives "client 26", or "client 26 'radio'" once the client has sent its name. The text is built
// in a stream of its own, so a std::hex active in the caller's log line does not turn 26 into 1a.
std::string BusManager::describe(uint64_t number, const Client& client) const
{
    std::ostringstream text;
    text << "client " << number;
    if (!client.m_Name.empty())
    {
        text << " '" << client.m_Name << "'";
    }
    return text.str();
}

void BusManager::handleFrame(uint64_t number, const char* pData, uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto it = m_Clients.find(number);
    // A client dropped after a failed delivery may still have frames on the way from its front
    // end; they end here.
    if (it == m_Clients.end())
    {
        return;
    }
    // Every frame starts with its 4-byte event id, so a shorter one cannot be classified.
    if (size < 4)
    {
        m_Logger << 4 << "frame of " << size << " bytes from " << describe(number, it->second) << " dropped";
        return;
    }
    uint32_t id;
    // Copied rather than read through a cast pointer, since pData need not be aligned for a
    // uint32_t.
    std::memcpy(&id, pData, sizeof id);
    if (!AdminEvent::isAdministrative(id))
    {
        route(id, pData, size);
        return;
    }
    // A malformed frame makes the reading throw. Catching it here costs the sender that one frame
    // and keeps the exception out of the front end that called.
    try
    {
        handleAdministration(it->second, number, id, pData, size);
    }
    catch (const std::exception& e)
    {
        m_Logger << 4 << "administration event 0x" << std::hex << id << std::dec << " from "
                 << describe(number, it->second) << " could not be read: " << e.what();
    }
}

void BusManager::handleAdministration(Client& client, uint64_t number, uint32_t id, const char* pData,
                                      uint32_t size)
{
    RpcBuffer frame;
    frame.init(const_cast<char*>(pData), size);
    // Steps over the id that handleFrame has already read, so that the next read starts at the
    // event's fields.
    frame.getInt();
    switch (id)
    {
    case AdminEvent::CLIENT_NAME:
    {
        ClientNameEvent name(id);
        frame >> name;
        client.m_Name = name.getData1();
        m_Logger << 3 << "client " << number << " is '" << client.m_Name << "'";
        return;
    }
    case AdminEvent::SUBSCRIBE:
    case AdminEvent::UNSUBSCRIBE:
    {
        SubscriptionEvent subscription(id);
        frame >> subscription;
        size_t refused = 0;
        for (uint32_t eventId : subscription.getData2())
        {
            if (id == AdminEvent::SUBSCRIBE)
            {
                // Only a new id can be refused: a client holding 16384 ids may repeat one of them,
                // but a 16385th is counted and skipped while the rest of the list is still
                // processed.
                if (client.m_Ids.size() >= MAX_IDS_PER_CLIENT && client.m_Ids.count(eventId) == 0)
                {
                    ++refused;
                    continue;
                }
                client.m_Ids.insert(eventId);
                m_Subscribers[eventId].insert(number);
            }
            else if (client.m_Ids.erase(eventId) > 0)
            {
                std::set<uint64_t>& subscribers = m_Subscribers[eventId];
                subscribers.erase(number);
                if (subscribers.empty())
                {
                    m_Subscribers.erase(eventId);
                }
            }
        }
        if (refused > 0)
        {
            m_Logger << 4 << describe(number, client) << " subscribes to more than " << MAX_IDS_PER_CLIENT
                     << " event ids; " << refused << " refused";
        }
        return;
    }
    case AdminEvent::PING_REPLY:
        m_Logger << 1 << describe(number, client) << " answered ping " << frame.getInt();
        return;
    case AdminEvent::WATCHDOG_REPORT:
    {
        const std::string queue = frame.getString();
        uint32_t values[5];
        // The five numbers are read in the order they are logged: event id, entered, started,
        // deadline, now.
        for (uint32_t& value : values)
        {
            value = static_cast<uint32_t>(frame.getInt());
        }
        m_Logger << 4 << "watchdog report from " << describe(number, client) << ": queue '" << queue
                 << "' event 0x" << std::hex << values[0] << std::dec << " entered " << values[1]
                 << " started " << values[2] << " deadline " << values[3] << " now " << values[4];
        return;
    }
    case AdminEvent::ADMIN_REQUEST_1:
    case AdminEvent::ADMIN_REQUEST_2:
        m_Logger << 3 << "administration request 0x" << std::hex << id << " from " << describe(number, client)
                 << " ignored";
        return;
    default:
        m_Logger << 4 << "unknown administration event 0x" << std::hex << id << std::dec << " from "
                 << describe(number, client) << " dropped";
        return;
    }
}

void BusManager::route(uint32_t id, const char* pData, uint32_t size)
{
    const auto subscribers = m_Subscribers.find(id);
    if (subscribers == m_Subscribers.end())
    {
        return;
    }
    // One copy with the id still in front serves all receivers, which get the frame as it was
    // sent.
    const std::vector<char> frame(pData, pData + size);
    std::vector<uint64_t> gone;
    for (uint64_t number : subscribers->second)
    {
        // The index names only numbers present in m_Clients, so operator[] finds the record and
        // does not add an empty one with a null link.
        deliverTo(number, m_Clients[number], frame, gone);
    }
    // Removal waits until the loop is over, because removeLocked erases from the very set being
    // iterated and may erase the set itself.
    for (uint64_t number : gone)
    {
        removeLocked(number);
    }
}

// Runs with m_Mutex held, so a link's deliver() must not call back into this BusManager: the mutex
// is not recursive and the thread would block on itself.
void BusManager::deliverTo(uint64_t number, Client& client, const std::vector<char>& frame,
                           std::vector<uint64_t>& gone)
{
    if (!client.m_pLink->deliver(frame))
    {
        gone.push_back(number);
    }
}

// The delivery itself is the check: a link that reports its client gone gets it removed, even if
// no ordinary event is ever routed to it. Replies are only logged, so a missing one has no effect
// here.
void BusManager::pingAll()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_PingSequence;
    RpcBuffer ping;
    ping.storeInt(static_cast<int32_t>(AdminEvent::PING));
    ping.storeInt(static_cast<int32_t>(m_PingSequence));
    const std::vector<char> frame(ping.getData(), ping.getData() + ping.getSize());
    std::vector<uint64_t> gone;
    for (auto& entry : m_Clients)
    {
        deliverTo(entry.first, entry.second, frame, gone);
    }
    for (uint64_t number : gone)
    {
        removeLocked(number);
    }
}

} // namespace orv::sim::busmgr
