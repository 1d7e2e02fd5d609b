#ifndef KARVEX_FILES_TESTS_ROOMSWEEP_H
#define KARVEX_FILES_TESTS_ROOMSWEEP_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orv::test
{

/**
 * Tries of one set-up across the free room, from too little to enough: up from the lowest room in
 * steps that double from 8 steps until a try ends all new, halved back to a step between the last
 * try that did not and the first that did, then step by step over 8 steps on each side of that edge
 * and in doubling steps to 64 steps past it. Each room is tried once. A band of rooms just below
 * the edge where a try ends as it must not (a target left with no file, a second pass that runs out,
 * as a count that credits too much leaves them) is met: the halving cannot close on the edge without
 * trying a room in it.
 */
class RoomSweep
{
public:
    /// One try with free bytes free: whether it ended all new; std::nullopt where it ended as it
    /// must not (reported by the try), which stops the sweep.
    using Try = std::function<std::optional<bool>(uint64_t free)>;

    RoomSweep(uint64_t step, Try tryAt);

    /// Sweeps from lowest, where a try must not end all new, at most to limit; the least room that
    /// ended all new, std::nullopt where the sweep stopped or none did (reported).
    std::optional<uint64_t> across(uint64_t lowest, uint64_t limit);

    /// Tries every room from lowest to highest, a step apart; false where a try stopped the sweep.
    bool through(uint64_t lowest, uint64_t highest);

    /// Once a try ended all new, every try with more room did; a failure shows what logOf (where
    /// given) tells of the try that did not.
    void expectMoreRoomNeverFails(const std::function<std::string(uint64_t free)>& logOf = {}) const;

    /// Each room tried, and whether it ended all new.
    const std::map<uint64_t, bool>& endings() const { return m_Endings; }

private:
    std::optional<bool> at(uint64_t free);

    uint64_t m_Step;
    Try m_Try;
    std::map<uint64_t, bool> m_Endings;
};

} // namespace orv::test

#endif
