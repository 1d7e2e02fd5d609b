#ifndef KARVEX_FILES_HOLDERS_LEASEPAUSES_H
#define KARVEX_FILES_HOLDERS_LEASEPAUSES_H

#include <cstdint>
#include <mutex>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The pauses one copy's questions take before a refused lease counts as held. A refused lease may
 * be only a passing open (a file-access listener's look at the service's own open), so a question
 * asks again after pauses that double from FIRST_PAUSE_MS, PAUSES_MS at most. A question that ends
 * granted gives its pauses back: they were a passing open's. What the questions that ended held
 * paused adds up to PAUSES_MS for the whole copy, however many held files it meets; once that is
 * spent, a refused lease counts as held at once.
 *
 * Several threads may ask on behalf of one copy; no lock is held across a pause.
 */
class LeasePauses
{
public:
    /// The first pause before a refused lease is asked again.
    static constexpr uint32_t FIRST_PAUSE_MS = 2;
    /// One question's pauses at most, and a copy's over the files found held.
    static constexpr uint32_t PAUSES_MS = 100;

    LeasePauses() = default;
    LeasePauses(const LeasePauses&) = delete;
    LeasePauses& operator=(const LeasePauses&) = delete;

    /// The pauses of one question, drawn from its copy's.
    class Round
    {
    public:
        explicit Round(LeasePauses& copy) : m_Copy(copy) {}
        Round(const Round&) = delete;
        Round& operator=(const Round&) = delete;

        /// Pauses once more; false, without a pause, where the question's or the copy's bound is
        /// reached.
        bool pause();
        /// The lease was granted: the pauses taken go back to the copy.
        void granted();

    private:
        LeasePauses& m_Copy;
        uint32_t m_Taken = 0;
        uint32_t m_Next = FIRST_PAUSE_MS;
    };

    /// What this process's questions have paused in all, in milliseconds, given back or not: what
    /// the updates waited for.
    static uint64_t takenMs();

    /// What a pause does, in place of sleeping for ms of real time: the tests' seam. nullptr sleeps.
    using Sleep = void (*)(uint32_t ms);
    static void setSleep(Sleep sleep);

private:
    // Takes up to wanted ms of what is left; what it took.
    uint32_t take(uint32_t wanted);
    void giveBack(uint32_t ms);

    std::mutex m_Lock;
    uint32_t m_Left = PAUSES_MS; // guarded by m_Lock
};

} // namespace orv::velmora::system::swdownload::utils

#endif
