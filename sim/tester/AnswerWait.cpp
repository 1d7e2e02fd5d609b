#include "sim/tester/AnswerWait.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace orv::sim::tester
{

namespace events = orv::velmora::system::swdownload::diagnosis::events;

namespace
{
// What a start of the service sends as soon as it takes requests, telling where the unit stands
// (the ones but idle come within an update too).
bool isStartAnnouncement(uint32_t id)
{
    return id == events::ZURU_IDLE || id == events::SOFTWARE_UPDATE_STARTED ||
           id == events::UPDATE_FINISHED || id == events::BACK_DOCUMENTATION_STARTED;
}
} // namespace

AnswerWait::AnswerWait(DiagnosisTester& tester, std::function<bool(DiagnosisTester&)> send, uint32_t answerId,
                       bool repeatable, std::function<void()> sentAgain)
    : m_Tester(tester), m_Send(std::move(send)), m_AnswerId(answerId), m_Repeatable(repeatable),
      m_SentAgain(std::move(sentAgain))
{
}

bool AnswerWait::send()
{
    if (m_Sends == 0)
    {
        m_SentAt = m_Tester.received().size();
        m_Looked = m_SentAt;
    }
    ++m_Sends;
    const bool sent = m_Send(m_Tester);
    m_SendFailed = m_SendFailed || !sent;
    return sent;
}

DiagnosisTester::Outcome AnswerWait::look()
{
    const std::vector<DiagnosisTester::Received> all = m_Tester.received();
    // A tester emptied in between has nothing of before.
    const auto from = [&all](size_t index)
    { return all.begin() + static_cast<std::ptrdiff_t>(std::min(index, all.size())); };
    const DiagnosisTester::Outcome outcome = DiagnosisTester::outcomeOf(
        m_AnswerId, std::vector<DiagnosisTester::Received>(from(m_SentAt), all.end()));
    const bool announced =
        std::any_of(from(m_Looked), all.end(),
                    [](const DiagnosisTester::Received& entry) { return isStartAnnouncement(entry.id); });
    m_Looked = all.size();
    if (outcome != DiagnosisTester::Outcome::NONE || !announced)
    {
        return outcome;
    }
    m_Restarted = true;
    if (m_Repeatable)
    {
        // The answer may be printed on the dispatch thread as soon as the request is out: it
        // waits until the caller was told that the request went.
        const std::unique_lock<std::mutex> held = m_Tester.holdLines();
        if (send() && m_SentAgain)
        {
            m_SentAgain();
        }
    }
    return outcome;
}

void AnswerWait::wait(std::chrono::milliseconds limit) const
{
    m_Tester.waitFor(m_AnswerId, m_Tester.waitFor(m_AnswerId, 0, std::chrono::milliseconds(0)).size() + 1,
                     limit);
}

} // namespace orv::sim::tester
