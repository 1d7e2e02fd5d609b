/*
 * Blocks a reporting thread until another thread delivers the popup's answer or the time is up.
 * askUser and informUser both go through wait, which holds m_PopupMutex from start to end, while
 * answer takes m_AnswerMutex alone and wakes the waiter. Where both mutexes are taken,
 * m_PopupMutex comes first.
 */
#include "control/api/PopupWaiter.h"

#include "platform/common/time/Clock.h"
#include "state/ZuruAlive.h"

namespace orv::velmora::system::swdownload::progress
{

using orv::common::time::Clock;
using orv::velmora::system::swdownload::utils::ZuruAlive;

PopupWaiter::PopupWaiter(const orv::common::logging::Logger& logger)
    : m_Logger(logger), m_Waiting(false), m_Answered(false), m_Answer(NO_ANSWER)
{
}

int PopupWaiter::askUser(const std::function<void()>& show, const std::function<void()>& withdraw,
                         unsigned timeoutSeconds)
{
    int answer = NO_ANSWER;
    wait(show, withdraw, timeoutSeconds, answer);
    return answer;
}

bool PopupWaiter::informUser(const std::function<void()>& show, const std::function<void()>& withdraw)
{
    int answer = NO_ANSWER;
    if (!wait(show, withdraw, INFO_POPUP_LIMIT_SECONDS, answer))
    {
        m_Logger << 4 << "information popup not acknowledged within " << INFO_POPUP_LIMIT_SECONDS
                 << " s, withdrawn";
        return false;
    }
    return true;
}

bool PopupWaiter::wait(const std::function<void()>& show, const std::function<void()>& withdraw,
                       unsigned timeoutSeconds, int& answer)
{
    std::lock_guard<std::mutex> popup(m_PopupMutex);
    {
        // Armed before the popup shows, so an answer that comes at once is not lost.
        std::lock_guard<std::mutex> lock(m_AnswerMutex);
        m_Waiting = true;
        m_Answered = false;
    }
    ZuruAlive::suspend();
    struct Resume
    {
        // Runs on every way out, exceptions included, and before m_PopupMutex is released, so a
        // queued popup suspends only after this one has resumed.
        ~Resume() { ZuruAlive::resume(); }
    } resume;
    bool answered = false;
    try
    {
        show();
        // Counted from when show returns; the 64-bit factor keeps the product from overflowing
        // unsigned. 600 s gives 600000 ms.
        const Clock::Deadline deadline = timeoutSeconds == 0
                                             ? Clock::NO_DEADLINE
                                             : Clock::getMonotonicMillis() + uint64_t{timeoutSeconds} * 1000;
        std::unique_lock<std::mutex> lock(m_AnswerMutex);
        answered = Clock::waitUntil(m_AnswerArrived, lock, deadline, [this] { return m_Answered; });
        // Cleared under the same lock as the check, so a later answer is dropped and cannot change
        // the outcome.
        m_Waiting = false;
        if (answered)
        {
            answer = m_Answer;
        }
    }
    catch (...)
    {
        // Unwinding has already released the lock taken in the try block, so locking again does
        // not deadlock.
        std::lock_guard<std::mutex> lock(m_AnswerMutex);
        m_Waiting = false;
        throw;
    }
    if (!answered)
    {
        withdraw();
    }
    return answered;
}

void PopupWaiter::answer(int code)
{
    std::lock_guard<std::mutex> lock(m_AnswerMutex);
    if (!m_Waiting)
    {
        m_Logger << 4 << "popup answer " << code << " without a popup waiting, dropped";
        return;
    }
    m_Answer = code;
    m_Answered = true;
    m_AnswerArrived.notify_all();
}

bool PopupWaiter::isWaiting() const
{
    std::lock_guard<std::mutex> lock(m_AnswerMutex);
    return m_Waiting;
}

} // namespace orv::velmora::system::swdownload::progress
