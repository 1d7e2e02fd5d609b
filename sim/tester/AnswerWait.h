#ifndef KARVEX_SIM_TESTER_ANSWERWAIT_H
#define KARVEX_SIM_TESTER_ANSWERWAIT_H

#include "sim/tester/DiagnosisTester.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace orv::sim::tester
{

/**
 * One request of the tester and the wait for its answer. Every start of the service announces
 * itself with where the unit stands (idle, update started or finished, back documentation). One
 * that does so after the request was sent, before its answer, may never have got it: the start
 * before took it and was ended before it answered (a restart), or it came while no start took
 * requests. A request that is safe to repeat is then sent again, once per announcement; any other
 * is not, as the new start may have got it after all, and restarted() tells why no answer may come.
 * Used on one thread.
 */
class AnswerWait
{
public:
    /// send sends the request; its answer has the id answerId. sentAgain (may be empty) is called
    /// once the request went again, never when it could not be sent, and while the tester holds
    /// its lines (DiagnosisTester::holdLines), so that what it says comes before the answer.
    AnswerWait(DiagnosisTester& tester, std::function<bool(DiagnosisTester&)> send, uint32_t answerId,
               bool repeatable, std::function<void()> sentAgain = nullptr);

    /// Sends the request; false when the bus client could not.
    bool send();
    /// How far the answers received since the request was sent answer it; sends it again first
    /// when a start announced itself since the last look and no answer has come.
    DiagnosisTester::Outcome look();
    /// Waits up to limit (real time) for another answer of the request's id.
    void wait(std::chrono::milliseconds limit) const;

    /// A start announced itself after the request was sent, before its answer.
    bool hasRestarted() const { return m_Restarted; }
    /// How many times the request was sent.
    int getSends() const { return m_Sends; }
    /// The bus client could not send it, the first time or again.
    bool hasFailedToSend() const { return m_SendFailed; }

private:
    DiagnosisTester& m_Tester;
    const std::function<bool(DiagnosisTester&)> m_Send;
    const uint32_t m_AnswerId;
    const bool m_Repeatable;
    const std::function<void()> m_SentAgain;
    /// The events received before the request was first sent answer nothing.
    size_t m_SentAt = 0;
    /// The events received before this one were looked at for announcements.
    size_t m_Looked = 0;
    bool m_Restarted = false;
    int m_Sends = 0;
    bool m_SendFailed = false;
};

} // namespace orv::sim::tester

#endif
