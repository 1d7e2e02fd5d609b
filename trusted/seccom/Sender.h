#ifndef KARVEX_TRUSTED_SECCOM_SENDER_H
#define KARVEX_TRUSTED_SECCOM_SENDER_H

#include "platform/common/system/Thread.h"
#include "trusted/seccom/SecureCommunicationClient.h"

#include <array>
#include <atomic>
#include <type_traits>
#include <utility>

namespace orv::velmora::cryptolib
{

/**
 * Sends copies of one request at growing intervals (at once, then after 0.5, 1, 2, 4 and
 * 8 s, then every 16 s) and polls the proxy every 125 ms (and when a copy is due, and when
 * the proxy handed an answer on) until one copy is answered or a stop is requested. The
 * sessions of the last ten copies are kept in slots used in turn; once an answer is seen
 * all of them are removed. With a give-up time the sender also ends, removing its
 * sessions, when no answer came within that time.
 */
class SecureCommunicationClient::SenderThread : public orv::common::system::Thread
{
public:
    static constexpr uint32_t POLL_MS = 125;
    static constexpr std::size_t SLOTS = 10;
    static constexpr uint32_t MAX_INTERVAL = 128; // polls between later copies
    static constexpr uint32_t NO_GIVING_UP = 0;
    /// Part of every sender thread's name, after its client's name.
    static constexpr const char* NAME = ".Sender";

    /// done, when given, is raised once when run ends, however it ends.
    SenderThread(SecureCommunicationClient& client, orv::communication::event::OrvEventPtr request,
                 const std::string& requestName, orv::communication::event::OrvEventPtr inResponseTo,
                 const std::string& sessionText, std::shared_ptr<orv::common::system::Semaphore> done,
                 uint32_t giveUpAfterMs);
    ~SenderThread() override;

    void run() override;
    /// Ends the current poll at once.
    void requestStop() override;

    /// Whether run ended because a copy was answered.
    bool wasAnswered() const { return m_Answered.load(); }

private:
    bool answerSeen();
    void removeAllSessions();

    SecureCommunicationClient& m_Client;
    orv::common::logging::Logger m_Logger;
    std::array<int64_t, SLOTS> m_Sessions; // sender thread only
    std::shared_ptr<orv::common::system::Semaphore> m_pDone;
    orv::common::system::Semaphore m_Wake; // cuts a poll short on a stop request or an answer
    std::atomic<bool> m_Stop;
    std::atomic<bool> m_Answered;
    const orv::communication::event::OrvEventPtr m_pRequest;
    const std::string m_RequestName;
    orv::communication::event::OrvEventPtr m_pInResponseTo; // goes with the first copy only
    const uint32_t m_GiveUpAfterMs;
};

/// The sender of one request class.
template <class Req> class SecureCommunicationClient::Sender : public SecureCommunicationClient::SenderThread
{
    static_assert(std::is_base_of<orv::communication::event::OrvEvent, Req>::value, "a request is an event");

public:
    Sender(SecureCommunicationClient& client, std::unique_ptr<Req> request, const std::string& requestName,
           orv::communication::event::OrvEventPtr inResponseTo, const std::string& sessionText,
           std::shared_ptr<orv::common::system::Semaphore> done, uint32_t giveUpAfterMs)
        : SenderThread(client, std::move(request), requestName, std::move(inResponseTo), sessionText,
                       std::move(done), giveUpAfterMs)
    {
    }
};

template <class Req>
std::unique_ptr<Future> SecureCommunicationClient::send(std::unique_ptr<Req> request,
                                                        const std::string& requestName,
                                                        orv::communication::event::OrvEventPtr inResponseTo,
                                                        bool asynchronous, bool withFuture)
{
    std::shared_ptr<orv::common::system::Semaphore> done;
    if (asynchronous && withFuture)
    {
        done = std::make_shared<orv::common::system::Semaphore>(0);
    }
    // Bounded when the caller waits: a silent peer must not hold the caller for ever.
    const uint32_t giveUpAfterMs = asynchronous ? SenderThread::NO_GIVING_UP : sessionTimeout();
    return run(std::make_unique<Sender<Req>>(*this, std::move(request), requestName, std::move(inResponseTo),
                                             makeSessionText(), done, giveUpAfterMs),
               asynchronous, done);
}

} // namespace orv::velmora::cryptolib

#endif
