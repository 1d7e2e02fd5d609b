/*
 * Drives one copy over a held old file at rising amounts of free room and looks for the edge where
 * the new file first fits. The sweep object hands its work to the InPlaceTry that make() creates,
 * so make() must return true before the target is asked for or a try is run. sweepOver then runs
 * each round in a fixed order: prepare, hold, copy, check, let go.
 */
#include "files/tests/HeldOldFileSweep.h"

#include "files/tests/LoggedChild.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/OldFileHolders.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace orv::test
{

bool HeldOldFileSweep::make(std::string& whyNot)
{
    m_pTry = InPlaceTry::make(m_Way, whyNot);
    return m_pTry != nullptr;
}

const std::string& HeldOldFileSweep::folder() const
{
    return m_pTry->folder();
}

std::string HeldOldFileSweep::scratch() const
{
    return m_pTry->scratch();
}

std::string HeldOldFileSweep::partitionRoot() const
{
    return m_pTry->partition().root();
}

std::string HeldOldFileSweep::partitionFolder(const std::string& name) const
{
    const std::string folder = m_pTry->partition().file(name);
    // A folder that already exists is no error here, so asking twice for one name gives the same
    // folder.
    fs::create_directory(folder);
    return folder;
}

void HeldOldFileSweep::openToEveryone() const
{
    // Both calls replace the whole mode: 0777 on the partition's root, 0755 on the scratch folder,
    // which others may enter and read but not write.
    fs::permissions(partitionRoot(), fs::perms::all);
    fs::permissions(scratch(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
}

std::string HeldOldFileSweep::target() const
{
    return m_pTry->target();
}

void HeldOldFileSweep::setOld(std::string old)
{
    m_pTry->setOld(std::move(old));
}

void HeldOldFileSweep::prepare(uint64_t free)
{
    m_pTry->prepare(free);
}

bool HeldOldFileSweep::copy(std::string& log) const
{
    if (m_Root.empty())
    {
        return m_pTry->copy(scratch(), log);
    }
    // A chroot lasts for the life of a process, so a child takes it. Its exit status brings back
    // the answer: 0 copied, 1 not copied, 2 no answer because the chroot failed or the copy threw.
    int status = 0;
    const bool ran = runLoggedChild(
        [this](std::string& childLog)
        {
            if (::chroot(m_Root.c_str()) != 0 || ::chdir("/") != 0)
            {
                childLog = "\nchroot " + m_Root + ": " + std::strerror(errno);
                return 2;
            }
            try
            {
                // The scratch prefix is empty because the new root stands in for the scratch
                // folder.
                return m_pTry->copy("", childLog) ? 0 : 1;
            }
            catch (const std::exception& error)
            {
                childLog += std::string("\nthrown: ") + error.what();
                return 2;
            }
        },
        log, status);
    if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
    {
        ADD_FAILURE() << "the chrooted copy failed, status " << status << log;
        return false;
    }
    return WEXITSTATUS(status) == 0;
}

void HeldOldFileSweep::expectAllOldOrAllNew(bool copied, const std::string& log) const
{
    m_pTry->expectAllOldOrAllNew(copied, log);
}

std::string sweepOver(HeldOldFileSweep& sweep, OldFileHolder& holder, uint64_t lowest, uint64_t highest,
                      uint64_t step)
{
    // 0 stands for "not yet" in both, so lowest must be above 0.
    uint64_t fit = 0;
    uint64_t kept = 0;
    for (uint64_t free = lowest; free <= highest && !::testing::Test::HasFailure(); free += step)
    {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        sweep.prepare(free);
        const std::string whyNot = holder.hold(sweep.target());
        if (!whyNot.empty())
        {
            return whyNot;
        }
        std::string log;
        const bool copied = sweep.copy(log);
        sweep.expectAllOldOrAllNew(copied, log);
        holder.letGo();
        // With lowest 102400 and step 12288, a first fit at 311296 stays in fit, and a refusal at
        // 323584 then fails the test.
        EXPECT_TRUE(fit == 0 || copied) << "it fit with " << fit << " bytes free" << log;
        fit = copied && fit == 0 ? free : fit;
        kept = copied ? kept : free;
    }
    // A failure ends the loop early, perhaps before the edge, so these checks would mislead.
    if (!::testing::Test::HasFailure())
    {
        EXPECT_NE(0u, kept) << "every try fit: the edge lies below " << lowest;
        EXPECT_NE(0u, fit) << "no try fit: the edge lies above " << highest;
    }
    return std::string();
}

} // namespace orv::test
