/*
 * Starts sender threads for a client's requests and owns them until they are joined. A synchronous
 * sender is run and joined in place, while an asynchronous one goes into a list shared under
 * m_Mutex. Ended senders leave that list through reapLocked(), called here at registration when no
 * house keeper runs, and in the destructor for the rest. init() must come before anything that
 * needs the proxy.
 */
#include "trusted/seccom/SecureCommunicationClient.h"

#include "platform/common/errors/IllegalStateException.h"
#include "platform/common/os/Random.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/system/Thread.h"
#include "platform/common/time/Clock.h"
#include "platform/common/time/HighResolutionTimer.h"
#include "trusted/seccom/ClientHouseKeeper.h"
#include "trusted/seccom/ISecureCommunicationProxy.h"

namespace orv::velmora::cryptolib
{

using orv::common::system::MutexGuard;
using orv::common::system::Thread;
namespace random = orv::common::system::os::random;

SecureCommunicationClient::SecureCommunicationClient()
    : m_Logger(Thread::getCurrentName() + ".secComProxy"), m_Initialised(false), m_HouseKeepingSemaphore(0),
      m_pProxy(nullptr)
{
    const uint64_t ticks = orv::common::time::HighResolutionTimer::getTicks();
    // The clock's tick counter seeds the generator only when the high-resolution timer reads zero.
    random::init(ticks != 0 ? static_cast<uint32_t>(ticks) : orv::common::time::Clock::getTickCounter());
}

SecureCommunicationClient::~SecureCommunicationClient()
{
    if (m_pHouseKeeper)
    {
        // Its end stops and joins every sender still listed.
        m_pHouseKeeper->requestStop();
        m_HouseKeepingSemaphore.up();
        m_pHouseKeeper->join();
        m_pHouseKeeper.reset();
    }
    // Needed even after the house keeper's end: a client that never had one may still list
    // senders, and their threads must be joined before the members go.
    MutexGuard guard(m_Mutex);
    reapLocked(true, "removed Sender thread");
}

bool SecureCommunicationClient::init(const std::string& name, ISecureCommunicationProxy& proxy,
                                     bool startHouseKeeper)
{
    if (m_Initialised)
    {
        m_Logger << 4 << "client is alread initialized";
        return false;
    }
    m_Name = name + ".secComClient";
    m_pProxy = &proxy;
    if (startHouseKeeper)
    {
        m_pHouseKeeper = std::make_unique<HouseKeeper>(*this);
        // The name and proxy are already set here, since the new thread holds a reference to this
        // client and may use it immediately.
        m_pHouseKeeper->start();
    }
    m_Initialised = true;
    return true;
}

ISecureCommunicationProxy& SecureCommunicationClient::getProxy() const
{
    if (m_pProxy == nullptr)
    {
        throw orv::common::errors::IllegalStateException("secure-communication client is not initialised");
    }
    return *m_pProxy;
}

uint32_t SecureCommunicationClient::sessionTimeout() const
{
    return getProxy().getSessionTimeout();
}

std::size_t SecureCommunicationClient::getNumberOfSenders()
{
    MutexGuard guard(m_Mutex);
    return m_Senders.size();
}

std::string SecureCommunicationClient::makeSessionText()
{
    // The signed cast means the text can carry a minus sign: 32 set bits give "-1".
    return std::to_string(static_cast<int32_t>(random::next()));
}

std::unique_ptr<Future> SecureCommunicationClient::run(std::unique_ptr<SenderThread> sender,
                                                       bool asynchronous,
                                                       std::shared_ptr<orv::common::system::Semaphore> done)
{
    if (!asynchronous)
    {
        sender->start();
        sender->join();
        // A synchronous sender is never listed. It is destroyed on return, and done is not used,
        // so the caller gets null even if it passed one.
        return nullptr;
    }
    sender->start();
    // Ownership moves to the list here, so the sender has to be started beforehand; the local
    // pointer is empty afterwards.
    registerSender(std::move(sender));
    return done ? std::make_unique<Future>(std::move(done)) : nullptr;
}

void SecureCommunicationClient::registerSender(std::unique_ptr<SenderThread> sender)
{
    MutexGuard guard(m_Mutex);
    // Listed whether or not the house keeper runs: without it the ended ones are reaped
    // here, at the next registration, and the rest when the client goes.
    if (!isHouseKeeperRunning())
    {
        reapLocked(false, "removed orphaned Sender thread");
    }
    m_Senders.push_back(std::move(sender));
    // At most one wake-up stays pending.
    m_HouseKeepingSemaphore.tryDown();
    m_HouseKeepingSemaphore.up();
}

bool SecureCommunicationClient::isHouseKeeperRunning() const
{
    return m_pHouseKeeper && m_pHouseKeeper->isRunning();
}

// The caller holds m_Mutex throughout, including the joins, so a sender must be able to end
// without taking that mutex. With stopAll false, a list of ended, running, ended shrinks to the
// running one and logs twice.
void SecureCommunicationClient::reapLocked(bool stopAll, const char* message)
{
    for (auto it = m_Senders.begin(); it != m_Senders.end();)
    {
        SenderThread& sender = **it;
        if (stopAll)
        {
            sender.requestStop();
        }
        else if (!sender.isStarted() || sender.isRunning())
        {
            ++it;
            continue;
        }
        sender.join();
        // Erasing destroys the sender, so the reference above is dead from here on; the returned
        // iterator carries the loop forward.
        it = m_Senders.erase(it);
        m_Logger << 2 << "SecureCommunicationClient: " << message;
    }
}

} // namespace orv::velmora::cryptolib
