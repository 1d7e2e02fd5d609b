// A service update on a unit whose data partition is too full to stage anything: its unit file, its
// folder's files and its archive's second pass each take the way in place of their old files and
// end all new. The service counts an old file's room only where its look for the files that
// processes and the kernel hold can tell, so the unit must show it what a unit shows.
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <utility>
#include <vector>

using namespace orv::sim::unit;
using orv::sim::unit::test::UnitFixture;
using orv::velmora::system::swdownload::metainfo::test::TestFiles;

namespace
{
constexpr uint64_t KIB = 1024;
const std::string DATA = "/orv/data";
const std::string PACK = UnitSetup::UNIT_ARCHIVE_FOLDER;
const std::string ARCHIVED = "firmware-pack.bin";

class NoRoomToStageTest : public UnitFixture
{
protected:
    void TearDown() override
    {
        UnitFixture::TearDown();
        for (auto it = m_Mounts.rbegin(); it != m_Mounts.rend(); ++it)
        {
            EXPECT_EQ(0, ::umount2(it->c_str(), MNT_DETACH)) << *it << ": " << std::strerror(errno);
        }
    }

    // A tmpfs of bytes at folder, as a small partition of the unit; false where this machine
    // mounts none here.
    bool mountPartition(const std::string& folder, uint64_t bytes)
    {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",huge=never";
        if (::mount("karvex-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        {
            m_WhyNot = "no tmpfs can be mounted at " + folder + " here: " + std::strerror(errno);
            return false;
        }
        m_Mounts.push_back(folder);
        return true;
    }

    // Fills the file system of folder with a file there until free bytes are left.
    static void fill(const std::string& folder, uint64_t free)
    {
        struct statvfs room = {};
        ASSERT_EQ(0, ::statvfs(folder.c_str(), &room)) << folder;
        const uint64_t now = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
        ASSERT_LE(free, now) << folder;
        TestFiles::write(folder + "/filler.bin", std::string(now - free, 'f'));
    }

    std::vector<std::string> m_Mounts;
    std::string m_WhyNot;
};

TEST_F(NoRoomToStageTest, TheUnitFileTheFolderAndTheArchiveAreEachWrittenInPlace)
{
    // The data partition, and the archive's folder a partition of its own: an archive keeps the list
    // of what it staged there, 64 KiB ahead, which the data partition has no room for.
    if (!mountPartition(DATA, 256 * KIB) || !mountPartition(PACK, 512 * KIB))
    {
        GTEST_SKIP() << m_WhyNot;
    }
    UnitSetup::Options options = defaultOptions();
    // One payload file, and nothing else written to the data partition.
    options.m_PayloadBytes = 64 * KIB;
    options.m_ModuleBytes = 64 * KIB;
    options.m_PreScript = false;
    options.m_UnitArchive = {{ARCHIVED, std::string(160 * KIB, 'n')}, {"pack-notes.txt", "the new pack\n"}};
    // The old files, each as large as its new one: it fits in place of its old file, not beside it.
    TestFiles::write(DATA + "/data1.bin", std::string(64 * KIB, 'o'));
    TestFiles::write(DATA + "/maps/index.txt", "the old maps\n");
    TestFiles::write(DATA + "/maps/eu/tiles.bin", std::string(4096, 'o'));
    TestFiles::write(PACK + "/" + ARCHIVED, std::string(160 * KIB, 'o'));
    TestFiles::write(PACK + "/pack-notes.txt", "the old pack\n");
    // No room left: none of them fits beside its old file, not even a page of the folder's; the
    // archive's folder has room for its list, not for its file.
    fill(DATA, 0);
    fill(PACK, 96 * KIB);
    startUnit(options);
    ASSERT_TRUE(m_pScenario->runServiceUpdate(m_pSetup->getOptions().m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();

    std::string log;
    for (int boot = 1; boot <= 4; ++boot)
    {
        log += m_pUnit->getServiceLog(boot);
    }
    const UnitReport report(*m_pSetup);
    for (const UnitModule& module : m_pSetup->getModules())
    {
        const UnitReport::Module* pEntry = report.find(module.m_Device, module.m_Module);
        ASSERT_NE(nullptr, pEntry) << module.m_Module;
        EXPECT_EQ(module.m_After, pEntry->after) << module.m_Module;
    }
    // Each took the way in place, and each target holds its new bytes.
    for (const std::string& target : {DATA + "/data1.bin", DATA + "/maps", PACK + "/" + ARCHIVED})
    {
        bool said = false;
        for (size_t at = log.find("no room to stage"); at != std::string::npos && !said;
             at = log.find("no room to stage", at + 1))
        {
            said = log.substr(at, log.find('\n', at) - at).find(target) != std::string::npos;
        }
        EXPECT_TRUE(said) << "no line says " << target << " had no room to stage\n" << log;
    }
    const std::pair<std::string, std::string> news[] = {
        {DATA + "/data1.bin", read("/media/usb0/cpuplus/data1/2/default/data1.bin")},
        {DATA + "/maps/index.txt", "maps of the release\n"},
        {DATA + "/maps/eu/tiles.bin", read("/media/usb0/cpuplus/maps/2/default/payload/eu/tiles.bin")},
        {PACK + "/" + ARCHIVED, std::string(160 * KIB, 'n')},
        {PACK + "/pack-notes.txt", "the new pack\n"},
    };
    for (const auto& file : news)
    {
        EXPECT_FALSE(file.second.empty()) << file.first;
        EXPECT_TRUE(read(file.first) == file.second) << file.first << " does not hold its new bytes";
    }
    EXPECT_EQ(std::string::npos, log.find("Could not tell whether anything holds")) << log;
}

} // namespace
