// Runs in a fresh unit root: a release's folders from the medium are copied to the unit's
// own paths, which the copy redirects into their staging folders.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/FileSystemImpl.h"
#include "files/tests/CheckSumFixture.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::hashesEntry;
using orv::test::makeContent;
using orv::test::makeRecord;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
using utils::FileSystemImpl;
namespace fs = std::filesystem;

namespace
{

constexpr uint64_t BLOCK = 524288;
const char* const MEDIUM = "/media/usb0/release";
// Everything a test here may create; removed after each test.
const char* const CREATED[] = {"/media/usb0", "/orv/hmi",           "/orv/tmp/hmi",
                               "/orv/tmp/j9", "/orv/etc/fenu_keys", "/j9"};

// The host's /usr is read-only and "/orv" exists only in a unit root: never write the unit's
// paths anywhere else.
bool insideUnitRoot()
{
    return ::access("/usr", W_OK) != 0 && errno == EROFS && fs::is_directory("/orv/tmp");
}

void writeFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return file ? std::string(std::istreambuf_iterator<char>(file), {}) : "<missing>";
}

unsigned modeOf(const std::string& path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every entry below the unit's writable top folders: a link's target, a file's size and hash.
std::map<std::string, std::string> unitTree()
{
    std::map<std::string, std::string> tree;
    for (const char* top : {"/orv", "/j9", "/etc", "/media"})
    {
        if (!fs::exists(fs::symlink_status(top)))
        {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(top))
        {
            const std::string path = entry.path().string();
            std::string& description = tree[path];
            if (entry.is_symlink())
            {
                description = "link " + fs::read_symlink(entry.path()).string();
            }
            else if (entry.is_regular_file())
            {
                const std::string content = readFile(path);
                description = std::to_string(content.size()) + " bytes, hash " +
                              std::to_string(std::hash<std::string>()(content));
            }
            else
            {
                description = entry.is_directory() ? "directory" : "other";
            }
        }
    }
    return tree;
}

// The paths added, removed or changed between two trees.
std::set<std::string> changes(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after)
{
    std::set<std::string> changed;
    for (const auto& [path, description] : before)
    {
        const auto found = after.find(path);
        if (found == after.end() || found->second != description)
        {
            changed.insert(path);
        }
    }
    for (const auto& entry : after)
    {
        if (before.count(entry.first) == 0)
        {
            changed.insert(entry.first);
        }
    }
    return changed;
}

class FileSystemUnitRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Inside = insideUnitRoot();
        ASSERT_TRUE(m_Inside) << "runs only inside a unit root (karvex-unitroot)";
        for (const char* path : CREATED)
        {
            ASSERT_FALSE(fs::exists(fs::symlink_status(path))) << path << ": not a fresh unit root";
        }
    }

    void TearDown() override
    {
        if (m_Inside)
        {
            for (const char* path : CREATED)
            {
                fs::remove_all(path);
            }
        }
    }

    // A release folder on the medium with its "hashes.txt"; extra is listed after the files.
    // Returns the record of the list, which the list is checked against.
    CheckSumData writeRelease(const std::string& dir, const std::string& extra = "")
    {
        std::string list;
        for (const auto& [name, content] : m_Files)
        {
            list += hashesEntry(name, content, "CheckReadData", BLOCK);
            writeFile(dir + name, content);
        }
        list += extra;
        writeFile(dir + "/hashes.txt", list);
        return makeRecord(list, BLOCK, "CheckReadData");
    }

    bool m_Inside = false;
    const std::map<std::string, std::string> m_Files = {{"/bin/hmi-app", makeContent(600000, 1)},
                                                        {"/res/fonts/main.ttf", makeContent(3000, 2)},
                                                        {"/version.txt", "1.2.3.4"}};
};

TEST_F(FileSystemUnitRootTest, ReleaseFoldersLandCheckedInTheirStagingFolders)
{
    struct Case
    {
        const char* destination;
        const char* staging;
    } const cases[] = {
        {"/orv/hmi", "/orv/tmp/hmi/"},
        {"/orv/etc/fenu_keys/", "/orv/etc/fenu_keys/tmp/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.destination);
        const std::string source = std::string(MEDIUM) + c.destination;
        const CheckSumData listRecord = writeRelease(source);
        FakeDownloadStatusTracker tracker;
        std::string dst = c.destination;
        EXPECT_TRUE(FileSystem::copyHashDir(source, dst, listRecord, tracker, true));
        EXPECT_EQ('/', dst.back());
        for (const auto& [name, content] : m_Files)
        {
            const std::string staged = c.staging + name.substr(1);
            EXPECT_TRUE(content == readFile(staged)) << staged;
            EXPECT_EQ(0755u, modeOf(staged)) << staged;
            EXPECT_FALSE(fs::exists(dst + name.substr(1))) << "written to the final folder";
        }
        ASSERT_FALSE(tracker.getProgress().empty());
        EXPECT_DOUBLE_EQ(100.0, tracker.getProgress().back());
        // The staged copy has no list of its own: it is checked against the medium's.
        EXPECT_NO_THROW(FileSystemImpl::checkHashDir(c.staging, source, listRecord, tracker));
    }
    EXPECT_FALSE(fs::exists("/orv/hmi"));
}

// Names that would leave "/orv/tmp/hmi/" once staged: into another staging folder, into the
// final key folder, and out of the unit's folders.
TEST_F(FileSystemUnitRootTest, HostileListedNameIsRefusedWithNothingWritten)
{
    const char* const names[] = {"/../j9/evil.so", "../../etc/fenu_keys/evil.pem",
                                 "/bin/../../../../etc/evil"};
    const std::string source = std::string(MEDIUM) + "/orv/hmi";
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        // The named file is there, so only the refusal keeps it from being copied.
        writeFile((fs::path(source + "/" + name)).lexically_normal().string(), "evil");
        const CheckSumData listRecord = writeRelease(source, hashesEntry(name, "evil", "skip", BLOCK));
        const std::map<std::string, std::string> before = unitTree();
        FakeDownloadStatusTracker tracker;
        std::string dst = "/orv/hmi/";
        EXPECT_THROW(FileSystem::copyHashDir(source, dst, listRecord, tracker, false), std::runtime_error);
        EXPECT_EQ(std::set<std::string>(), changes(before, unitTree()));
    }
    EXPECT_FALSE(fs::exists("/orv/tmp/j9"));
    EXPECT_FALSE(fs::exists("/orv/etc/fenu_keys"));
    EXPECT_FALSE(fs::exists("/etc/evil"));
}

} // namespace
