#ifndef ORV_COMMON_OS_CHILDSTARTER_H
#define ORV_COMMON_OS_CHILDSTARTER_H

#include <functional>
#include <sys/types.h>

namespace orv::common::os
{

/**
 * Starts child processes that end with the process that started them: each child is killed
 * (SIGKILL) when this process ends, however it ends, so nothing it started is left running
 * with the pipes and files it held. The kernel ties that signal to the thread that forked, not
 * to the process, so every fork happens on one thread that lives as long as the process; a
 * child started from a worker thread outlives that thread. A child starts with no signal blocked.
 */
class ChildStarter
{
public:
    /// Forks; the child runs inChild (which ends in exec or _exit: only what is safe after a
    /// fork) and, should it return, exits with 127. The child's pid; throws std::runtime_error
    /// when the fork fails.
    static pid_t start(const std::function<void()>& inChild);
};

} // namespace orv::common::os

#endif
