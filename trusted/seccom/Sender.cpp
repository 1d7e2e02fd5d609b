/*
 * Sends one request through the secure proxy again and again on its own thread until a copy is
 * answered, a stop is requested or the time limit passes. The loop in run sends a copy when one is
 * due, sleeps on m_Wake, then asks answerSeen, the stop flag and the limit in that order. m_Wake
 * is raised by requestStop and, while an AnswerWatch lives, by the proxy. The sessions of recent
 * copies link the sends to the answer check and to the final removal.
 */
#include "trusted/seccom/Sender.h"

#include "platform/common/os/Random.h"
#include "platform/common/time/Clock.h"
#include "platform/common/time/HighResolutionTimer.h"
#include "trusted/seccom/ISecureCommunicationProxy.h"

#include <algorithm>
#include <vector>

namespace orv::velmora::cryptolib
{

using orv::common::time::Clock;
using orv::communication::event::OrvEventPtr;

namespace
{
// Raises the done semaphore when run ends, also by an exception.
class DoneSignal
{
public:
    explicit DoneSignal(const std::shared_ptr<orv::common::system::Semaphore>& done) : m_Done(done) {}
    ~DoneSignal()
    {
        if (m_Done)
        {
            m_Done->up();
        }
    }
    DoneSignal(const DoneSignal&) = delete;
    DoneSignal& operator=(const DoneSignal&) = delete;

private:
    // Refers to the owner's pointer without taking a share, so that pointer must outlive this
    // object; run passes the member m_pDone.
    const std::shared_ptr<orv::common::system::Semaphore>& m_Done;
};

// Has the proxy raise wake whenever it handed an answer on, for as long as it lives.
class AnswerWatch
{
public:
    AnswerWatch(ISecureCommunicationProxy& proxy, orv::common::system::Semaphore& wake)
        : m_Proxy(proxy), m_Wake(wake)
    {
        m_Proxy.addAnswerWatcher(m_Wake);
    }
    ~AnswerWatch() { m_Proxy.removeAnswerWatcher(m_Wake); }
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

private:
    ISecureCommunicationProxy& m_Proxy;
    orv::common::system::Semaphore& m_Wake;
};
} // namespace

SecureCommunicationClient::SenderThread::SenderThread(SecureCommunicationClient& client, OrvEventPtr request,
                                                      const std::string& requestName,
                                                      OrvEventPtr inResponseTo,
                                                      const std::string& sessionText,
                                                      std::shared_ptr<orv::common::system::Semaphore> done,
                                                      uint32_t giveUpAfterMs)
    : Thread(client.getName() + NAME + sessionText), m_Client(client), m_Logger(getName()), m_Sessions{},
      m_pDone(std::move(done)), m_Wake(0), m_Stop(false), m_Answered(false), m_pRequest(std::move(request)),
      m_RequestName(requestName), m_pInResponseTo(std::move(inResponseTo)), m_GiveUpAfterMs(giveUpAfterMs)
{
}

SecureCommunicationClient::SenderThread::~SenderThread()
{
    // Without a stop, a sender that has no time limit could keep join waiting for ever. Both calls
    // are made here because the thread still uses members that are destroyed after this body.
    requestStop();
    join();
}

void SecureCommunicationClient::SenderThread::requestStop()
{
    // Set before the semaphore is raised: a thread woken first would read false and sleep for
    // another poll.
    m_Stop = true;
    m_Wake.up();
}

void SecureCommunicationClient::SenderThread::run()
{
    // Comes before the early return so that a stop before the first send still raises done. Being
    // destroyed last, it signals after the watcher is removed.
    DoneSignal signal(m_pDone);
    const uint64_t ticks = orv::common::time::HighResolutionTimer::getTicks();
    orv::common::system::os::random::init(ticks != 0 ? static_cast<uint32_t>(ticks)
                                                     : Clock::getTickCounter());
    if (m_Stop)
    {
        return;
    }
    ISecureCommunicationProxy& proxy = m_Client.getProxy();
    // An answer ends the wait at once: the caller of a synchronous request waits no poll longer.
    const AnswerWatch watch(proxy, m_Wake);
    const uint64_t started = Clock::getMonotonicMillis();
    // Copies are due by time rather than by counted polls, so a slow check does not push
    // the later copies back.
    uint32_t interval = 2;
    uint64_t due = started;
    std::size_t slot = 0;
    for (;;)
    {
        const uint64_t now = Clock::getMonotonicMillis();
        if (now >= due)
        {
            // Doubled before use: 2 becomes 4 polls, so the second copy is due after 4 * 125 = 500
            // ms.
            interval = interval * 2 >= MAX_INTERVAL ? MAX_INTERVAL : interval * 2;
            OrvEventPtr copy = m_pRequest->clone();
            // The eleventh copy comes back to slot 0. The first copy's session must be removed
            // now, as its id is overwritten below.
            if (m_Sessions[slot] != 0 && !proxy.removeSession(m_Sessions[slot]))
            {
                m_Logger << 4 << "session " << m_Sessions[slot] << " wasn't removed by the secure proxy";
            }
            const int64_t session = proxy.sendEvent(*copy, m_pInResponseTo.get());
            m_pInResponseTo.reset();
            if (session != 0)
            {
                m_Logger << 3 << "sent " << m_RequestName;
            }
            else
            {
                m_Logger << 5 << "failed to send " << m_RequestName;
            }
            m_Sessions[slot] = session;
            slot = (slot + 1) % SLOTS;
            due = now + static_cast<uint64_t>(interval) * POLL_MS;
        }
        // Wakes at the due time when that comes before the next poll, or when an answer came.
        const uint64_t afterSend = Clock::getMonotonicMillis();
        // With the next copy 40 ms away this waits 40 ms, with 300 ms it waits 125. The 1 covers a
        // due time already past, where the unsigned difference would wrap.
        m_Wake.down(
            static_cast<uint32_t>(std::min<uint64_t>(POLL_MS, due > afterSend ? due - afterSend : 1)));
        // Asked before the stop flag and the limit, so an answer that comes together with either
        // still counts.
        if (answerSeen())
        {
            return;
        }
        if (m_Stop)
        {
            return;
        }
        if (m_GiveUpAfterMs != NO_GIVING_UP && Clock::getMonotonicMillis() - started >= m_GiveUpAfterMs)
        {
            m_Logger << 5 << "no answer to " << m_RequestName << " within " << m_GiveUpAfterMs
                     << " ms, giving up";
            removeAllSessions();
            return;
        }
    }
}

bool SecureCommunicationClient::SenderThread::answerSeen()
{
    ISecureCommunicationProxy& proxy = m_Client.getProxy();
    for (int64_t session : m_Sessions)
    {
        // Zero marks a slot not used yet or a send that failed.
        if (session != 0 && !proxy.isWaitingForResponse(session))
        {
            m_Answered = true;
            removeAllSessions();
            return true;
        }
    }
    return false;
}

void SecureCommunicationClient::SenderThread::removeAllSessions()
{
    ISecureCommunicationProxy& proxy = m_Client.getProxy();
    const std::vector<int64_t> sessions(m_Sessions.begin(), m_Sessions.end());
    proxy.removeSessions(sessions);
    for (int64_t session : sessions)
    {
        if (session != 0 && proxy.hasSession(session))
        {
            m_Logger << 4 << "session " << session << " wasn't removed by the secure proxy";
        }
    }
}

} // namespace orv::velmora::cryptolib
