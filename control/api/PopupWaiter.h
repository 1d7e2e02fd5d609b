#ifndef KARVEX_CONTROL_API_POPUPWAITER_H
#define KARVEX_CONTROL_API_POPUPWAITER_H

#include "control/api/progress/IProgressTracker.h"
#include "platform/common/logging/Logger.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace orv::velmora::system::swdownload::progress
{

/**
 * The waiting side of a tracker's popups: the reporting thread blocks until the user's
 * answer arrives on another thread or the time runs out. One popup waits at a time; further
 * callers queue behind it. While a popup waits the service reports itself as waiting for
 * the user (ZuruAlive), so the vehicle does not take the wait for a hang.
 *
 * The tracker hands in how to show and withdraw its popup; answer() may come from any
 * thread and only takes the answer lock, so it never waits for the blocked reporter.
 */
class PopupWaiter
{
public:
    /// The answer of an error popup that got none in time.
    static constexpr int NO_ANSWER = IProgressTracker::NO_ANSWER;
    /// An information popup is withdrawn after this long without acknowledgement.
    static constexpr unsigned INFO_POPUP_LIMIT_SECONDS = 600;

    explicit PopupWaiter(const orv::common::logging::Logger& logger);
    PopupWaiter(const PopupWaiter&) = delete;
    PopupWaiter& operator=(const PopupWaiter&) = delete;

    /**
     * Shows an error popup and returns the user's answer, or NO_ANSWER after timeoutSeconds
     * (0: no limit), when the popup is withdrawn.
     */
    int askUser(const std::function<void()>& show, const std::function<void()>& withdraw,
                unsigned timeoutSeconds);
    /**
     * Shows an information popup and waits for its acknowledgement (any answer). After
     * INFO_POPUP_LIMIT_SECONDS the popup is withdrawn, a level-4 line logged and false
     * returned, so a popup nobody sees cannot hold an update thread for ever.
     */
    bool informUser(const std::function<void()>& show, const std::function<void()>& withdraw);

    /// The user's answer to the popup now waiting; dropped when none waits.
    void answer(int code);
    /// Whether a popup waits for its answer now.
    bool isWaiting() const;

private:
    bool wait(const std::function<void()>& show, const std::function<void()>& withdraw,
              unsigned timeoutSeconds, int& answer);

    const orv::common::logging::Logger m_Logger;
    std::mutex m_PopupMutex;          // held by the reporting thread for a whole popup: one popup at a time
    mutable std::mutex m_AnswerMutex; // guards m_Waiting, m_Answered and m_Answer
    std::condition_variable m_AnswerArrived;
    bool m_Waiting;
    bool m_Answered;
    int m_Answer;
};

} // namespace orv::velmora::system::swdownload::progress

#endif
