#ifndef ORV_SIM_BUSMGR_BUSMANAGER_H
#define ORV_SIM_BUSMGR_BUSMANAGER_H

#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orv::sim::busmgr
{

class IClientLink;

/**
 * The routing core of the stand-in event-bus manager, independent of the transports.
 * Frames are handled one at a time under one lock, so frames of one sender reach every
 * receiver in the order they were sent. An ordinary event goes to every client subscribed
 * to its id, the sender included; administration events change the manager's tables.
 */
class BusManager
{
public:
    /// Event ids one client may be subscribed to at once; a subscription past it is refused
    /// with a log line, so one client cannot make routing slow for all.
    static constexpr size_t MAX_IDS_PER_CLIENT = 16384;

    BusManager();
    ~BusManager();
    BusManager(const BusManager&) = delete;
    BusManager& operator=(const BusManager&) = delete;

    /// Enters a client reached through link; returns its number.
    uint64_t addClient(const std::shared_ptr<IClientLink>& pLink, const std::string& transport);
    /// Forgets the client and its subscriptions (unknown numbers are ignored).
    void removeClient(uint64_t client);
    /// One frame the client sent.
    void handleFrame(uint64_t client, const char* pData, uint32_t size);
    /// Sends every client a ping with the next sequence number.
    void pingAll();

    size_t getClientCount() const;

private:
    struct Client
    {
        std::string m_Transport;
        std::string m_Name;
        std::set<uint32_t> m_Ids;
        std::shared_ptr<IClientLink> m_pLink;
    };

    void handleAdministration(Client& client, uint64_t number, uint32_t id, const char* pData, uint32_t size);
    void route(uint32_t id, const char* pData, uint32_t size);
    void deliverTo(uint64_t number, Client& client, const std::vector<char>& frame,
                   std::vector<uint64_t>& gone);
    void removeLocked(uint64_t client);
    std::string describe(uint64_t number, const Client& client) const;

    mutable std::mutex m_Mutex; // guards every field below
    std::map<uint64_t, Client> m_Clients;
    std::map<uint32_t, std::set<uint64_t>> m_Subscribers;
    uint64_t m_NextClient;
    uint32_t m_PingSequence;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::sim::busmgr

#endif
