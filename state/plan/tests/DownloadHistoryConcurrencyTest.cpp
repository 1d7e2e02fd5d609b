// Runs in a fresh unit root. Plans are added on the download thread while the HMI worker and
// the checks read the history.
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/plan/DownloadHistory.h"
#include "state/testsupport/HardwareFacts.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace orv::velmora::system::swdownload;
using schedule::DownloadPlan;

namespace
{

// The asserts in the readers hold at every moment of an addition: the list never looks empty and
// never exceeds its bound.
TEST(DownloadHistoryConcurrencyTest, readersGetWholeCopiesWhilePlansAreAdded)
{
    const orv::common::logging::LogCapture quiet(6);
    const orv::velmora::common::test::HardwareFacts facts(1, 0, 0);
    DownloadHistory history(facts.getHandle());
    std::atomic<bool> done(false);
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
    {
        readers.emplace_back(
            [&history, &done]
            {
                while (!done.load())
                {
                    const uint32_t count = history.getNumberOfDownloadPlans();
                    EXPECT_GE(count, 1u);
                    EXPECT_LE(count, DownloadHistory::MAX_PLANS);
                    // The count may be outdated by now, but the list does not shrink, so the index
                    // stays valid; after an addition in between it is merely no longer the oldest
                    // plan.
                    const DownloadPlan oldest = history.getDownloadPlan(count - 1);
                    EXPECT_FALSE(oldest.getReleaseName().empty());
                    EXPECT_FALSE(history.getReleaseNames().empty());
                    history.findDownloadPlan("R3");
                }
            });
    }
    for (int i = 0; i < 6; ++i)
    {
        DownloadPlan plan;
        plan.setReleaseName("R" + std::to_string(i));
        history.addDownloadPlan(plan);
    }
    // Must come before the joins, as the readers loop until they see it.
    done.store(true);
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    // Six added plans and the default plan "undefined" that a history without files starts with,
    // well below the limit of twenty.
    EXPECT_EQ(7u, history.getNumberOfDownloadPlans());
    EXPECT_EQ("R5", history.getLatestDownloadPlan().getReleaseName());
}

} // namespace
