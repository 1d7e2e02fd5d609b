/*
 * Finds the least free room at which a try ends all new, and probes the rooms around that edge.
 * Both sweeps go through one lookup that runs a try only for a room not yet in the shared map of
 * endings, and an empty result from it ends the sweep at once. The final check reads that map
 * alone, so it judges only what earlier sweeps recorded.
 */
#include "files/tests/RoomSweep.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace orv::test
{

RoomSweep::RoomSweep(uint64_t step, Try tryAt) : m_Step(step), m_Try(std::move(tryAt)) {}

std::optional<bool> RoomSweep::at(uint64_t free)
{
    const auto known = m_Endings.find(free);
    if (known != m_Endings.end())
    {
        return known->second;
    }
    // HasFailure covers the whole running test, so a failure reported before this try also stops
    // the sweep, and the ending is not recorded.
    const std::optional<bool> allNew = m_Try(free);
    if (allNew && !::testing::Test::HasFailure())
    {
        m_Endings[free] = *allNew;
        return allNew;
    }
    return std::nullopt;
}

std::optional<uint64_t> RoomSweep::across(uint64_t lowest, uint64_t limit)
{
    lowest = lowest / m_Step * m_Step;
    const std::optional<bool> first = at(lowest);
    if (!first)
    {
        return std::nullopt;
    }
    EXPECT_FALSE(*first) << "the first try, at " << lowest << " bytes free, must not fit";
    if (*first)
    {
        return std::nullopt;
    }
    uint64_t below = lowest;
    std::optional<uint64_t> fit;
    // With a step of 1 from 0, this tries 8, 24 and 56, capped at limit.
    for (uint64_t step = 8 * m_Step; !fit && below < limit; step *= 2)
    {
        const uint64_t free = std::min(below + step, limit);
        const std::optional<bool> allNew = at(free);
        if (!allNew)
        {
            return std::nullopt;
        }
        if (*allNew)
        {
            fit = free;
        }
        else
        {
            below = free;
        }
    }
    EXPECT_TRUE(fit) << "no try up to " << limit << " bytes free fit";
    if (!fit)
    {
        return std::nullopt;
    }
    while (*fit - below > m_Step)
    {
        // Rounding to whole steps keeps the middle on the grid of below: a gap of 5 steps tries 2
        // steps up.
        const uint64_t middle = below + (*fit - below) / 2 / m_Step * m_Step;
        const std::optional<bool> allNew = at(middle);
        if (!allNew)
        {
            return std::nullopt;
        }
        if (*allNew)
        {
            fit = middle;
        }
        else
        {
            below = middle;
        }
    }
    // The comparison keeps the unsigned subtraction from going under lowest, or wrapping below
    // zero.
    for (uint64_t free = *fit >= lowest + 8 * m_Step ? *fit - 8 * m_Step : lowest; free <= *fit + 8 * m_Step;
         free += m_Step)
    {
        if (!at(free))
        {
            return std::nullopt;
        }
    }
    for (uint64_t past = 16 * m_Step; past <= 64 * m_Step; past *= 2)
    {
        if (!at(*fit + past))
        {
            return std::nullopt;
        }
    }
    return fit;
}

bool RoomSweep::through(uint64_t lowest, uint64_t highest)
{
    for (uint64_t free = lowest; free <= highest; free += m_Step)
    {
        if (!at(free))
        {
            return false;
        }
    }
    return true;
}

void RoomSweep::expectMoreRoomNeverFails(const std::function<std::string(uint64_t free)>& logOf) const
{
    std::optional<uint64_t> allNew;
    // The map runs in ascending room, so one pass is enough.
    for (const auto& [free, ending] : m_Endings)
    {
        if (allNew && !ending)
        {
            ADD_FAILURE() << free << " bytes free did not end all new, where " << *allNew << " did"
                          << (logOf ? "; what the copy logged at " + std::to_string(free) + ":" + logOf(free)
                                    : "");
            return;
        }
        allNew = ending && !allNew ? std::optional<uint64_t>(free) : allNew;
    }
}

} // namespace orv::test
