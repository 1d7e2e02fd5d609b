// The room of a file written over an old file that something holds where no look through /proc of
// the service finds it: a loop device backed by the old file, and a process while the service runs
// in a PID namespace of its own. Removing that old file frees none of its blocks, so a copy that
// counted them would remove it and then find no room. On a real ext4 of 1 KiB blocks that keeps none
// for root, a unit file, a folder copied file by file and an archive each end all old or all new at
// every amount of room, never with no file at the target, nothing staged left beside it.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/StagedFiles.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/OwnPidNamespace.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using orv::test::LoopDevice;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
const char* const LEAF = "file.bin";

// What keeps the old file's blocks once its name is gone, unseen in /proc by the copy.
enum class Holder
{
    LOOP_DEVICE,
    PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE,
};

// How the new file comes.
enum class Way
{
    UNIT_FILE,
    FOLDER,
    ARCHIVE,
};

struct Param
{
    Holder holder;
    Way way;
};

std::string nameOf(const ::testing::TestParamInfo<Param>& info)
{
    static const char* const HOLDERS[] = {"LoopDevice", "ProcessOutsideThePidNamespace"};
    static const char* const WAYS[] = {"UnitFile", "Folder", "Archive"};
    return std::string(HOLDERS[static_cast<int>(info.param.holder)]) + WAYS[static_cast<int>(info.param.way)];
}

// The new file of 300 KiB over an old one of 200 KiB, by each way, onto a partition of the test's
// own: the old file is removed only where its blocks are counted as room.
class Sweep
{
public:
    explicit Sweep(Way way)
        : m_Way(way), m_Content(makeContent(300 * KIB, 41)), m_Old(makeContent(200 * KIB, 42))
    {
        m_Tmp.write("medium/app/" + std::string(LEAF), m_Content);
        m_Tmp.write("medium/app/hashes.txt", orv::test::listEntry(LEAF, m_Content, "CheckReadData"));
        m_Archive = orv::test::tarEntry(orv::test::TarEntryFields(LEAF, m_Content)) + orv::test::tarEnd();
    }

    // Makes the partition; false, with whyNot, where the machine gives none.
    bool make(std::string& whyNot)
    {
        LoopFormat format;
        format.blockSize = 1024;
        format.reserved = false;
        format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
        m_pPartition = LoopPartition::make(m_Tmp.getPath(), whyNot, 8 * 1048576, format);
        m_Folder = m_pPartition ? m_pPartition->file("d") : "";
        return m_pPartition != nullptr;
    }

    const std::string& folder() const { return m_Folder; }
    // A folder of the test's beside the partition.
    std::string scratch() const { return m_Tmp.getPath(); }
    std::string target() const { return m_Folder + "/" + LEAF; }

    // The old file alone in the target's folder, free bytes free on the partition.
    void prepare(uint64_t free)
    {
        const std::string filler = m_pPartition->file("filler");
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
        fs::remove(filler, ignored);
        fs::create_directory(m_Folder);
        TemporaryDirectory::writeAt(target(), m_Old);
        orv::test::leaveFree(m_pPartition->root(), filler, free);
    }

    // Brings the new file by the sweep's way; whether it says it is in place.
    bool copy() const
    {
        FakeDownloadStatusTracker tracker;
        switch (m_Way)
        {
        case Way::UNIT_FILE:
            return FileSystem::copyFile(m_Tmp.file("medium/app/") + LEAF, target(),
                                        orv::test::makeRecord(m_Content, orv::test::BLOCK, "CheckReadData"),
                                        tracker, false, orv::test::WHOLE);
        case Way::FOLDER:
        {
            std::string dst = m_Folder;
            return FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false);
        }
        case Way::ARCHIVE:
            break;
        }
        const orv::test::Outcome outcome = orv::test::extractWhole(m_Archive, false, m_Folder);
        return outcome.error.empty();
    }

    // Checks what a try left: the target all old or all new as the copy said, no other name beside.
    void expectAllOldOrAllNew(bool copied, const std::string& log) const
    {
        std::map<std::string, std::string> tree = orv::test::treeOf(m_Folder);
        const auto found = tree.find(LEAF);
        const bool isNew = found != tree.end() && found->second == m_Content;
        const bool isOld = found != tree.end() && found->second == m_Old;
        EXPECT_TRUE(copied ? isNew : isOld) << (found == tree.end() ? "the target has no file"
                                                : isNew || isOld    ? ""
                                                                    : "the target is cut")
                                            << (copied ? ", though the copy says it is in place" : "") << log;
        if (found != tree.end())
        {
            tree.erase(found);
        }
        if (m_Way == Way::FOLDER)
        {
            tree.erase("hashes.txt"); // the folder's list comes with it
        }
        for (const auto& entry : tree)
        {
            ADD_FAILURE() << entry.first << " is left beside the target"
                          << (StagedFiles::isStagedName(entry.first) ? " (a staged name)" : "");
        }
    }

private:
    Way m_Way;
    TemporaryDirectory m_Tmp;
    std::string m_Content;
    std::string m_Old;
    std::string m_Archive;
    std::unique_ptr<LoopPartition> m_pPartition;
    std::string m_Folder;
};

// What keeps the old file's blocks from hold to letGo, whatever becomes of its name.
class OldFileHolder
{
public:
    virtual ~OldFileHolder() = default;
    /// Empty, or why the machine gives no such holder.
    virtual std::string hold(const std::string& target) = 0;
    virtual void letGo() = 0;
};

// A loop device backed by the old file, as a loop-mounted image.
class LoopDeviceHolder : public OldFileHolder
{
public:
    explicit LoopDeviceHolder(std::string scratch) : m_Scratch(std::move(scratch)) {}

    std::string hold(const std::string& target) override
    {
        std::string whyNot;
        m_pLoop = LoopDevice::bind(target, m_Scratch, whyNot);
        return whyNot;
    }
    void letGo() override { m_pLoop.reset(); }

private:
    std::string m_Scratch;
    std::unique_ptr<LoopDevice> m_pLoop;
};

// A process that holds the old file open (the target, the same path in each try). Started in the machine's
// PID namespace, before the service's side goes into one of its own, it stays outside that.
class ProcessHolder : public OldFileHolder
{
public:
    explicit ProcessHolder(const std::string& target)
        : m_Process(
              [target]
              {
                  // Each byte the test sends opens the target, or closes it where it is open.
                  int fd = -1;
                  char byte = 0;
                  while (::read(STDIN_FILENO, &byte, 1) == 1)
                  {
                      if (fd >= 0)
                      {
                          ::close(fd);
                          fd = -1;
                      }
                      else if ((fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
                      {
                          ::_exit(1);
                      }
                      if (::write(STDOUT_FILENO, &byte, 1) != 1)
                      {
                          ::_exit(1);
                      }
                  }
                  ::_exit(0);
              })
    {
    }
    ~ProcessHolder() override
    {
        const int ended = m_Process.wait();
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the holder failed, status " << ended;
    }

    std::string hold(const std::string&) override
    {
        EXPECT_TRUE(m_Process.exchange()) << "the holder ended";
        return std::string();
    }
    void letGo() override { EXPECT_TRUE(m_Process.exchange()) << "the holder ended"; }

private:
    PipedChild m_Process;
};

// From lowest to highest free bytes in steps of step, the old file held by holder in each try: every
// try ends all old or all new, and once one brought the new file every try with more room does. Some
// try must keep the old file and some bring the new one, so the edge lies inside. Empty, or why the
// machine gives no such holder.
std::string sweepOver(Sweep& sweep, OldFileHolder& holder, uint64_t lowest, uint64_t highest, uint64_t step)
{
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
        orv::common::logging::LogCapture capture(5);
        const bool copied = sweep.copy();
        std::string log;
        for (const std::string& line : capture->getMessages())
        {
            log += "\n" + line;
        }
        sweep.expectAllOldOrAllNew(copied, log);
        holder.letGo();
        EXPECT_TRUE(fit == 0 || copied) << "it fit with " << fit << " bytes free";
        fit = copied && fit == 0 ? free : fit;
        kept = copied ? kept : free;
    }
    if (!::testing::Test::HasFailure())
    {
        EXPECT_NE(0u, kept) << "every try fit: the edge lies below " << lowest;
        EXPECT_NE(0u, fit) << "no try fit: the edge lies above " << highest;
    }
    return std::string();
}

class HeldOldFileRoomTest : public ::testing::TestWithParam<Param>
{
};

} // namespace

// From too little room for the new file even in place of the old one (100 KiB free, where the old
// file's 200 KiB would not make up the 300 KiB) to room for it beside the old one, in steps of 12
// blocks: with the old file held, removing it frees nothing, so every try keeps the old file until
// the new one fits beside it, and from there on every try brings it. An archive stages its list of
// what it staged too, so it fits beside its old file only with more room.
TEST_P(HeldOldFileRoomTest, EveryAmountOfRoomEndsAllOldOrAllNew)
{
    std::string whyNot;
    Sweep sweep(GetParam().way);
    if (!sweep.make(whyNot))
    {
        GTEST_SKIP() << whyNot;
    }
    const uint64_t lowest = 100 * KIB;
    const uint64_t highest = (GetParam().way == Way::ARCHIVE ? 400 : 320) * KIB;
    const uint64_t step = 12 * KIB;
    if (GetParam().holder == Holder::LOOP_DEVICE)
    {
        LoopDeviceHolder holder(sweep.scratch());
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
    }
    else
    {
        ProcessHolder holder(sweep.target());
        int result = 0;
        const bool ran = orv::test::runInPidNamespaceOfItsOwn(
            [&]
            {
                EXPECT_EQ("", sweepOver(sweep, holder, lowest, highest, step));
                return 0;
            },
            result);
        whyNot = ran ? "" : "no PID namespace of its own to be had here";
    }
    if (!whyNot.empty() && !::testing::Test::HasFailure())
    {
        GTEST_SKIP() << whyNot;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeldOldFileRoomTest,
    ::testing::Values(Param{Holder::LOOP_DEVICE, Way::UNIT_FILE}, Param{Holder::LOOP_DEVICE, Way::FOLDER},
                      Param{Holder::LOOP_DEVICE, Way::ARCHIVE},
                      Param{Holder::PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE, Way::UNIT_FILE},
                      Param{Holder::PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE, Way::FOLDER},
                      Param{Holder::PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE, Way::ARCHIVE}),
    nameOf);
