#ifndef KARVEX_TRUSTED_SECCOM_SECURECOMMUNICATIONCLIENT_H
#define KARVEX_TRUSTED_SECCOM_SECURECOMMUNICATIONCLIENT_H

#include "bus/event/OrvEvent.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/Semaphore.h"
#include "trusted/seccom/Future.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace orv::velmora::cryptolib
{

class ISecureCommunicationProxy;

/**
 * Runs the requests of one trusted-services client: each request gets a sender thread that
 * sends copies through the proxy until one is answered. Asynchronous senders are kept in a
 * list that the house-keeping thread reaps once they have ended; whatever is left when the
 * client goes is stopped and joined then.
 */
class SecureCommunicationClient
{
public:
    class HouseKeeper;
    class SenderThread;
    template <class Req> class Sender;

    /// Seeds the random source; the client is not initialised.
    SecureCommunicationClient();
    /// Stops the house keeper and every sender still in the list.
    virtual ~SecureCommunicationClient();
    SecureCommunicationClient(const SecureCommunicationClient&) = delete;
    SecureCommunicationClient& operator=(const SecureCommunicationClient&) = delete;

    /// Names the client, keeps the proxy (not owned) and starts the house keeper unless
    /// told not to; false (and nothing changed) when already initialised.
    bool init(const std::string& name, ISecureCommunicationProxy& proxy, bool startHouseKeeper = true);

    /**
     * Sends the request (answering inResponseTo when given) until the proxy has an answer
     * to one copy. Synchronous: returns when the sender has ended, which it does at the
     * latest after the proxy's session time-out without an answer. Asynchronous: returns at
     * once, with a Future when withFuture is set. Throws IllegalStateException before init.
     */
    template <class Req>
    std::unique_ptr<Future> send(std::unique_ptr<Req> request, const std::string& requestName,
                                 orv::communication::event::OrvEventPtr inResponseTo, bool asynchronous,
                                 bool withFuture);

    ISecureCommunicationProxy& getProxy() const;
    const std::string& getName() const { return m_Name; }
    /// Asynchronous senders not reaped yet.
    std::size_t getNumberOfSenders();

private:
    std::unique_ptr<Future> run(std::unique_ptr<SenderThread> sender, bool asynchronous,
                                std::shared_ptr<orv::common::system::Semaphore> done);
    void registerSender(std::unique_ptr<SenderThread> sender);
    // Joins and deletes the ended senders (all of them with stopAll); m_Mutex held.
    void reapLocked(bool stopAll, const char* message);
    bool isHouseKeeperRunning() const;
    // The proxy's session time-out; throws IllegalStateException before init.
    uint32_t sessionTimeout() const;
    static std::string makeSessionText();

    orv::common::logging::Logger m_Logger;
    std::string m_Name;
    bool m_Initialised;
    std::unique_ptr<HouseKeeper> m_pHouseKeeper;
    orv::common::system::Semaphore m_HouseKeepingSemaphore;
    std::list<std::unique_ptr<SenderThread>> m_Senders; // guarded by m_Mutex
    orv::common::system::Mutex m_Mutex;
    ISecureCommunicationProxy* m_pProxy; // set by init
};

} // namespace orv::velmora::cryptolib

#include "trusted/seccom/Sender.h"

#endif
