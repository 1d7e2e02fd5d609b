/*
 * Replaces an old file with a new one on a small partition with little room, then judges what is
 * left there. make builds the medium, the archive and the partition; prepare resets the partition
 * to the old file and a set amount of room; copy runs one of the three ways; expectAllOldOrAllNew
 * compares the folder with the contents kept in memory. They must run in that order, and prepare
 * again before each further try.
 */
#include "files/tests/InPlaceTry.h"

#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/checksum/CheckSumData.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileEnd.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace orv::test
{

using velmora::system::swdownload::checksum::CheckSumData;
using velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using velmora::system::swdownload::utils::FileSystem;
using velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
const char* const LIST = "hashes.txt"; // a folder's list, which comes with it
} // namespace

// The names stand in the order of Way's values, which index them; a value added to Way needs its
// name here too, or the read runs past the end.
const char* nameOf(Way way)
{
    static const char* const WAYS[] = {"UnitFile", "Folder", "Archive"};
    return WAYS[static_cast<int>(way)];
}

// Different seeds and sizes keep the two contents apart, so the check can tell old from new by
// comparing bytes.
InPlaceTry::InPlaceTry(Way way)
    : m_Way(way), m_Content(makeContent(300 * KIB, 41)), m_Old(makeContent(200 * KIB, 42))
{
    // The medium is written in the scratch folder before the partition is mounted, so it takes
    // none of the partition's room.
    m_Tmp.write("medium/app/" + std::string(LEAF), m_Content);
    m_Tmp.write("medium/app/" + std::string(LIST), listEntry(LEAF, m_Content, "CheckReadData"));
    m_Archive = tarEntry(TarEntryFields(LEAF, m_Content)) + tarEnd();
}

// Defined here, where FileEnd and LoopPartition are complete types, as the header only declares
// them. Members go in reverse order: the old file's end, then the partition, then the temporary
// folder it is mounted in.
InPlaceTry::~InPlaceTry() = default;

std::unique_ptr<InPlaceTry> InPlaceTry::make(Way way, std::string& whyNot)
{
    std::unique_ptr<InPlaceTry> pTry(new InPlaceTry(way));
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    // A fixed seed gives the folder's name hashes the same layout in every run.
    format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
    pTry->m_pPartition = LoopPartition::make(pTry->scratch(), whyNot, 8 * 1048576, format);
    if (!pTry->m_pPartition)
    {
        return nullptr;
    }
    pTry->m_Folder = pTry->m_pPartition->file("d");
    return pTry;
}

void InPlaceTry::expectAllNew(uint64_t free)
{
    prepare(free);
    std::string log;
    const bool copied = copy(scratch(), log);
    EXPECT_TRUE(copied) << "it stayed all old with " << free << " bytes free; the product said:" << log;
    // Checked even after a failed copy: a copy that says it failed must still have left the old
    // file whole.
    expectAllOldOrAllNew(copied, log);
}

void InPlaceTry::prepare(uint64_t free)
{
    const std::string filler = m_pPartition->file("filler");
    std::error_code ignored;
    // On the first try neither exists yet. The filler goes too, as it was sized for the last try's
    // room.
    fs::remove_all(m_Folder, ignored);
    fs::remove(filler, ignored);
    // What held the last try's old file may let it go only after its holder's end: its blocks would
    // come back after the room was counted.
    std::string kept;
    EXPECT_TRUE(m_pOldEnd == nullptr || m_pOldEnd->waitEnded(kept)) << kept;
    fs::create_directory(m_Folder);
    TemporaryDirectory::writeAt(target(), m_Old);
    m_pOldEnd = std::make_unique<FileEnd>(target(), m_pPartition->root());
    // Comes last, since whatever was written after it would eat into the free bytes. With 200 KiB
    // free and 200 KiB in the old file, 300 KiB fit only by using both.
    leaveFree(m_pPartition->root(), filler, free);
}

bool InPlaceTry::copy(const std::string& seenScratch, std::string& log) const
{
    // Swaps the scratch prefix of the folder's path for seenScratch: with scratch at /s and the
    // folder at /s/p/d, an empty seenScratch gives /p/d.
    const std::string folder = seenScratch + m_Folder.substr(scratch().size());
    const std::string medium = seenScratch + "/medium/app";
    // Why a copy goes in place (level 4) and why it failed (level 5): a failing try says why.
    orv::common::logging::LogCapture capture(4);
    FakeDownloadStatusTracker tracker;
    bool copied = false;
    switch (m_Way)
    {
    case Way::UNIT_FILE:
        copied = FileSystem::copyFile(medium + "/" + LEAF, folder + "/" + LEAF,
                                      makeRecord(m_Content, BLOCK, "CheckReadData"), tracker, false, WHOLE);
        break;
    case Way::FOLDER:
    {
        std::string dst = folder;
        copied = FileSystem::copyHashDir(medium, dst, CheckSumData(), tracker, false);
        break;
    }
    case Way::ARCHIVE:
        copied = extractWhole(m_Archive, false, folder).error.empty();
        break;
    }
    for (const std::string& line : capture->getMessages())
    {
        log += "\n" + line;
    }
    return copied;
}

void InPlaceTry::expectAllOldOrAllNew(bool copied, const std::string& log, bool orNamed) const
{
    std::map<std::string, std::string> tree = treeOf(m_Folder);
    const auto found = tree.find(LEAF);
    // The whole content is compared, so a file cut short or mixed is neither new nor old and fails
    // whatever the copy said.
    const bool isNew = found != tree.end() && found->second == m_Content;
    const bool isOld = found != tree.end() && found->second == m_Old;
    // Returns before the check for leftovers, which would report the very staged name that is
    // allowed here.
    if (!copied && orNamed && found == tree.end())
    {
        int named = 0;
        for (const auto& entry : tree)
        {
            named += StagedFiles::isStagedName(entry.first) ? 1 : 0;
        }
        EXPECT_EQ(1, named) << "the target has no file, and " << named << " staged names stand for it" << log;
        return;
    }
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
        // A folder's list may lie beside the target whether or not the copy succeeded; erasing a
        // name that is absent does nothing.
        tree.erase(LIST);
    }
    // The target and the list are out of the tree by now, so whatever remains is a leftover.
    for (const auto& entry : tree)
    {
        ADD_FAILURE() << entry.first << " is left beside the target"
                      << (StagedFiles::isStagedName(entry.first) ? " (a staged name)" : "");
    }
}

} // namespace orv::test
