#ifndef KARVEX_CONTROL_CHECKTHREADGUARD_H
#define KARVEX_CONTROL_CHECKTHREADGUARD_H

#include <cstdint>

namespace orv::velmora::system::swdownload::utils
{

/// How the check thread gives way to a download: every operation answers whether the
/// check may go on (false: a download wants to start or the process stops).
class CheckThreadGuard
{
public:
    /// How long unlock leaves the lock to a download that waits for it before it looks.
    static constexpr uint32_t UNLOCK_PAUSE_MS = 100;

    /// Takes the exclusive status lock for the check thread.
    bool lock();
    /// Gives the status lock back, so that a waiting download can go on.
    bool unlock();
    /// Between steps: only looks whether a download asks to run.
    bool setIdle();
};

} // namespace orv::velmora::system::swdownload::utils

#endif
