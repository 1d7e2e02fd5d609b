#ifndef ORV_COMMON_SYSTEM_SHORTTURNS_H
#define ORV_COMMON_SYSTEM_SHORTTURNS_H

#include <cstdint>
#include <string>

namespace orv::common::system
{

/**
 * Asks the kernel to give the calling thread short turns on a processor (TURN_NS each) while it
 * keeps its policy and nice value: a thread that mostly waits for a peer's answer and runs briefly
 * once woken then runs at once beside busy processes, where it would otherwise wait for a busy
 * process's turn to end. Its share of the processors stays what it was. Threads and processes it
 * starts afterwards inherit it. Only threads of the normal or batch policy are asked for it; a
 * kernel that knows no turn of a thread's own takes the request and keeps its own turn length.
 */
class ShortTurns
{
public:
    static constexpr uint64_t TURN_NS = 100000;

    /// True when the kernel took the request; else false, with why.
    static bool ask(std::string& why);
    /// The calling thread's turn as the kernel tells it (0 where it tells none).
    static uint64_t turnOfCallingThread();
};

} // namespace orv::common::system

#endif
