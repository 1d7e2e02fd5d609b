#ifndef ORV_COMMUNICATION_ICOMMUNICATIONCLIENT_H
#define ORV_COMMUNICATION_ICOMMUNICATIONCLIENT_H

#include "bus/event/OrvEvent.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::common::system
{
class Mutex;
}

namespace orv::communication
{

class IComClientQueue;
class IComReceive;

/// The process-wide event-bus client every component reaches through getInstance().
class ICommunicationClient
{
public:
    virtual ~ICommunicationClient() = default;

    /// Connects once per process; later calls change nothing. Throws what the transport throws.
    virtual void connect(const std::string& name, const char* pUrl, bool createServer) = 0;
    /// The receive queue of that name, created on first request.
    virtual IComClientQueue* getQueue(const std::string& name, int priority) = 0;
    /// Sends the event (id, then fields); the caller keeps it. False without connection.
    virtual bool send(event::OrvEventPtr& event) = 0;
    /// The same as the queue operations, on the queue "default".
    virtual bool subscribe(IComReceive* pReceiver, const std::vector<uint32_t>& ids) = 0;
    virtual bool subscribe(IComReceive* pReceiver, const uint32_t* pIds, int count) = 0;
    virtual bool unsubscribe(IComReceive* pReceiver) = 0;

    /// The installed client; the first call installs CommunicationClient::getInstance().
    static ICommunicationClient* getInstance();
    /// Installs another implementation; false when one is installed already.
    static bool setInstance(ICommunicationClient* pClient);

private:
    static std::atomic<ICommunicationClient*> sm_pInstance; // installed once, by compare-and-swap
};

} // namespace orv::communication

#endif
