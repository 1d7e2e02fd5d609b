/*
 * Polls a condition on the calling thread, sleeping between tries, up to a real-time limit.
 */
#include "platform/testsupport/Eventually.h"

#include <algorithm>
#include <thread>

namespace orv::test
{

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause(1);
    for (;;)
    {
        if (condition())
        {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
        {
            // Asked once more, as it may have come true since the check above.
            return condition();
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, then 20 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

} // namespace orv::test
