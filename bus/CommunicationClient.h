#ifndef ORV_COMMUNICATION_COMMUNICATIONCLIENT_H
#define ORV_COMMUNICATION_COMMUNICATIONCLIENT_H

#include "bus/ICommunicationClient.h"
#include "bus/client/IReceiveCallback.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::communication
{

class ComClientQueue;
class OrvEventSerializer;

namespace client
{
class Connection;
}

/**
 * The process's one connection to the event-bus manager. It speaks the administration
 * protocol (client name, subscriptions, ping, watchdog report), routes every received
 * frame by its event id to the queues that subscribed it, and serialises sent events.
 *
 * Lock order: connect mutex -> send mutex; a queue's observer mutex -> queue-table mutex
 * -> send mutex; queue-table mutex -> a queue's queue mutex.
 */
class CommunicationClient : public ICommunicationClient, public client::IReceiveCallback
{
public:
    static constexpr uint32_t INITIAL_SEND_CAPACITY = 8192;
    static constexpr const char* WATCHDOG_SETTING = "ORV_COMCLIENT_WATCHDOG";

    /// The process's client, created on first use (its "default" queue starts at once).
    static CommunicationClient* getInstance();
    /// Waits at most timeoutMs until the process's client, when there is one, has handed
    /// every queued frame to the manager; false when frames are left.
    static bool drainInstance(uint32_t timeoutMs);

    /// A client of its own, for tests and stand-ins; the process uses getInstance().
    /// Null takes the process-wide serializer.
    explicit CommunicationClient(OrvEventSerializer* pSerializer = nullptr);
    ~CommunicationClient() override;
    CommunicationClient(const CommunicationClient&) = delete;
    CommunicationClient& operator=(const CommunicationClient&) = delete;

    void connect(const std::string& name, const char* pUrl, bool createServer) override;
    /// The same over a connection already made with this client as its callback.
    void connect(const std::string& name, std::unique_ptr<client::Connection> connection);
    IComClientQueue* getQueue(const std::string& name, int priority) override;
    bool send(event::OrvEventPtr& event) override;
    bool subscribe(IComReceive* pReceiver, const std::vector<uint32_t>& ids) override;
    bool subscribe(IComReceive* pReceiver, const uint32_t* pIds, int count) override;
    bool unsubscribe(IComReceive* pReceiver) override;

    /// Kind 1 and 2 send administration requests 0x01000007 and 0x01000008; kind 0 sends
    /// nothing (true); any other kind sends nothing (false).
    bool sendAdminRequest(int kind, uint32_t value, const char* pText);

    /// Waits at most timeoutMs until every frame sent so far has left; false when some are left.
    bool drain(uint32_t timeoutMs);

    /// The watchdog limit of a queue in milliseconds: from the setting by name, else by
    /// priority index.
    uint32_t getWatchdogTimeout(const std::string& name, int priority) const;

    // The connection's receive thread.
    void receive(const char* pData, uint32_t size) override;
    void disconnected() override;

    // The queues.
    bool subscribeQueue(ComClientQueue* pQueue, const std::vector<uint32_t>& ids);
    bool unsubscribeQueue(ComClientQueue* pQueue, const std::vector<uint32_t>& ids);
    void removeQueue(ComClientQueue* pQueue);
    void reportWatchdog(const std::string& queueName, uint32_t eventId, uint32_t entered, uint32_t started,
                        uint32_t deadline, uint32_t now);

private:
    void adopt(const std::string& name, std::unique_ptr<client::Connection> connection);
    void readWatchdogSetting();
    bool sendAnnouncement(uint32_t id, const std::vector<uint32_t>& ids);
    void answerPing(const char* pData, uint32_t size);
    /// Sends a frame made by the client itself; false when not connected or not sent.
    bool sendFrame(const void* pData, uint32_t size);

    std::unique_ptr<client::Connection> m_pConnectionOwner; // set once under m_ConnectMutex
    std::atomic<client::Connection*> m_pConnection;         // null until connected
    OrvEventSerializer* const m_pSerializer;
    orv::common::system::Mutex m_ConnectMutex;
    std::map<std::string, uint32_t> m_Limits; // seconds by queue name; fixed after construction
    std::unique_ptr<char[]> m_pSendBuffer;    // guarded by m_SendMutex
    uint32_t m_SendCapacity;                  // guarded by m_SendMutex
    orv::common::system::Mutex m_SendMutex;
    std::map<uint32_t, std::vector<ComClientQueue*>> m_Routes; // guarded by m_QueueTableMutex
    orv::common::system::Mutex m_QueueTableMutex;
    ComClientQueue* m_pDefaultQueue;
    std::map<std::string, std::unique_ptr<ComClientQueue>> m_Queues; // guarded by m_QueueTableMutex
    orv::common::logging::Logger m_Logger;

    /// The process-wide client once getInstance made it; for drainInstance, which must not make one.
    static std::atomic<CommunicationClient*> s_Instance;
};

} // namespace orv::communication

#endif
