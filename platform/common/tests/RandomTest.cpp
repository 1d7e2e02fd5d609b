#include "platform/common/os/Random.h"

#include <gtest/gtest.h>
#include <set>

namespace osrandom = orv::common::system::os::random;

TEST(RandomTest, TheSameSeedDoesNotRepeatTheValues)
{
    // Values become session ids and tokens: a seed must not make them predictable.
    std::set<uint32_t> seen;
    for (int round = 0; round < 2; ++round)
    {
        osrandom::init(42);
        for (int i = 0; i < 16; ++i)
        {
            seen.insert(osrandom::next());
        }
    }
    EXPECT_GT(seen.size(), 30u);
}
