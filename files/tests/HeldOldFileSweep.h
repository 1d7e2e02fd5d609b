#ifndef KARVEX_FILES_TESTS_HELDOLDFILESWEEP_H
#define KARVEX_FILES_TESTS_HELDOLDFILESWEEP_H

#include "files/tests/InPlaceTry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::test
{

class OldFileHolder;

/**
 * The new file of 300 KiB over an old one of 200 KiB, by each way, onto a partition of the test's
 * own (an InPlaceTry's), tried at many amounts of room with the old file held: the old file is
 * removed only where its blocks are counted as room. The copy runs here, or in a child process
 * chrooted in a root of the test's.
 */
class HeldOldFileSweep
{
public:
    explicit HeldOldFileSweep(Way way) : m_Way(way) {}

    /// Makes the partition; false, with whyNot, where the machine gives none.
    bool make(std::string& whyNot);

    /// The target's folder, on the partition.
    const std::string& folder() const;
    /// A folder of the test's beside the partition; the partition is mounted below it.
    std::string scratch() const;
    std::string partitionRoot() const;
    /// A folder made now on the partition, beside the target's, which no try removes.
    std::string partitionFolder(const std::string& name) const;
    /// Lets every user write on the partition and read the medium: the tries run as another user.
    void openToEveryone() const;
    std::string target() const;
    /// From now on the old file is old, of the same size as before.
    void setOld(std::string old);

    /// The old file alone in the target's folder, free bytes free on the partition.
    void prepare(uint64_t free);

    /// From now on each copy runs in a child process chrooted at root, a folder that shows the
    /// scratch folder's medium and partition at the paths they have below the scratch folder.
    void copyChrootedAt(const std::string& root) { m_Root = root; }

    /// Brings the new file by the sweep's way; whether it says it is in place, with what it logged.
    bool copy(std::string& log) const;

    /// Checks what a try left: the target all old or all new as the copy said, no other name beside.
    void expectAllOldOrAllNew(bool copied, const std::string& log) const;

private:
    Way m_Way;
    std::unique_ptr<InPlaceTry> m_pTry;
    std::string m_Root; // where the copies run chrooted; empty: here
};

/**
 * From lowest to highest free bytes in steps of step, the old file held by holder in each try: every
 * try ends all old or all new, and once one brought the new file every try with more room does. Some
 * try must keep the old file and some bring the new one, so the edge lies inside. Empty, or why the
 * machine gives no such holder.
 */
std::string sweepOver(HeldOldFileSweep& sweep, OldFileHolder& holder, uint64_t lowest, uint64_t highest,
                      uint64_t step);

} // namespace orv::test

#endif
