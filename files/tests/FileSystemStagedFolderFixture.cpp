/*
 * Builds the release and installed folders that tests compare before and after a copy. File names
 * and release contents come from m_Files, so what is listed, copied and expected agrees. The
 * release lies in medium/app and the installation in unit/app, both below m_Tmp.
 */
#include "files/tests/FileSystemStagedFolderFixture.h"

#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "platform/testsupport/PrivateMounts.h"

#include <cstdint>
#include <filesystem>

namespace orv::test
{

using velmora::system::swdownload::checksum::CheckSumData;

CheckSumData FileSystemStagedFolderTest::writeRelease(const std::string& type)
{
    std::string list;
    for (const auto& [name, content] : m_Files)
    {
        list += listEntry(name, content, type);
        m_Tmp.write("medium/app/" + name, content);
    }
    m_Tmp.write("medium/app/hashes.txt", list);
    // Covers the list's own bytes, and stays CheckReadData whatever type the listed files have.
    return orv::test::makeRecord(list, BLOCK, "CheckReadData");
}

std::map<std::string, std::string> FileSystemStagedFolderTest::writeInstalled()
{
    for (const auto& [name, content] : m_Files)
    {
        m_Tmp.write("unit/app/" + name, "old " + name);
    }
    m_Tmp.write("unit/app/keep.cfg", "kept");
    return treeOf(m_Tmp.file("unit/app"));
}

std::map<std::string, std::string> FileSystemStagedFolderTest::installed() const
{
    std::map<std::string, std::string> tree = {{"sub", "<folder>"}, {"keep.cfg", "kept"}};
    for (const auto& [name, content] : m_Files)
    {
        tree[name] = content;
    }
    return tree;
}

void FileSystemStagedFolderTest::writeWithNoFileLeftForNames(bool folder, CheckSumData& listRecord)
{
    const std::string unit = m_Tmp.file("unit");
    std::filesystem::remove_all(m_Tmp.file("medium"));
    std::filesystem::create_directories(unit);
    // Mounted before anything is written to unit, since a mount hides what the folder held.
    ASSERT_NO_FATAL_FAILURE(mountTmpfs(unit, 16 * 1048576, 256));
    listRecord = writeRelease("CheckReadData");
    writeInstalled();
    // With folder true, one list and three copies leave 4. The installed files use up the tmpfs's
    // files too, so they are written first.
    const uint64_t left = folder ? 1 + m_Files.size() : 1;
    ASSERT_NO_FATAL_FAILURE(leaveFreeFiles(unit, unit + "/filler", left));
}

double FileSystemStagedFolderTest::firstFileShare() const
{
    uint64_t total = 0;
    for (const auto& file : m_Files)
    {
        total += file.second.size();
    }
    // 30000 of 633000 bytes, about 4.7 percent.
    return 100.0 * static_cast<double>(m_Files[0].second.size()) / static_cast<double>(total);
}

} // namespace orv::test
