// Runs in a fresh unit root: the installed modules are the unit's own files.
#include "devices/local/LocalDevice.h"

#include "bus/gpio/GpioDefinitions.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/FlashDriverAdapter.h"
#include "devices/local/FlashLayout.h"
#include "devices/local/NorFlashChipModel.h"
#include "files/checksum/CheckSumData.h"
#include "metainfo/Component.h"
#include "metainfo/ComponentRegister.h"
#include "metainfo/api/module/UpdateTask.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestFiles.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/ScopedUmask.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"
#include "state/testsupport/GpioServer.h"
#include "state/testsupport/PersistenceMasterServer.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using device::FlashDriverAdapter;
using device::LocalDevice;
using metainfo::ComponentRegister;
using metainfo::test::TestFiles;
using metainfo::test::UnitTreeBuilder;
using module::ModuleIdentifier;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::qnx::testsupport::ScopedChannelDirectory;
using orv::test::ChildProgram;
using orv::test::errorOf;
using orv::test::ScopedUmask;
using orv::test::Tampering;
using orv::test::TemporaryDirectory;
using orv::velmora::common::test::GpioServer;
using orv::velmora::common::test::PersistenceMasterServer;

namespace
{

// The tests that fill this folder remove it at their end, because the modules found in it decide
// what the unit reports.
const std::string FOLDER = UnitTreeBuilder::MODULE_INFO_FOLDER;

// size bytes that differ from block to block, the same for the same seed.
std::string pseudoRandom(std::size_t size, uint32_t seed)
{
    std::string bytes;
    bytes.reserve(size);
    for (uint32_t value = seed; bytes.size() < size;)
    {
        // Unsigned arithmetic wraps at 32 bits, which is defined, so a seed gives the same bytes
        // on every machine. Seed 1 gives 0x41C67EA6 first, hence the byte 0x41.
        value = value * 1103515245u + 12345u;
        // The top byte is taken because the lowest byte of such a sequence repeats after 256
        // steps, which would make blocks look alike.
        bytes += static_cast<char>(value >> 24);
    }
    return bytes;
}

// The message of the one record at that level that contains the fragment; "" when none.
std::string logged(const LogCapture& capture, uint32_t level, const std::string& fragment)
{
    std::string found;
    for (const auto& event : capture->getEvents())
    {
        if (event.m_Level == level && event.m_LoggerName == "orv.system.zuru.device" &&
            event.m_Message.find(fragment) != std::string::npos)
        {
            // A later match replaces an earlier one, so the last record wins. The delete list test
            // relies on this when it uses one capture for two installations.
            found = event.m_Message;
        }
    }
    return found;
}

// Builds a unit whose module information files refer to programs, libraries and other files in
// good and bad ways, lets the device fill a register from them, and then checks the register and
// the log record for each kind of reference.
TEST(LocalDeviceTest, readDependenciesRegistersTheProgramsAndLibrariesOfTheInstalledModules)
{
    ASSERT_FALSE(std::filesystem::exists(FOLDER)) << "not a fresh unit root";
    // The padding brings each line to exactly the length in its name: "FileName =
    // /orv/bin/long1023" has 28 characters, so 995 blanks go before it. The line of 1023
    // characters is still read, the one of 1024 is ignored.
    const std::string pad1023(1023 - std::string("FileName = /orv/bin/long1023").size(), ' ');
    const std::string pad1024(1024 - std::string("FileName = /orv/bin/long1024").size(), ' ');
    UnitTreeBuilder unit;
    // The files below /orv/etc and /orv/binary are proper programs with a version, so only their
    // place can keep them out of the register. /orv/binary begins like /orv/bin and shows that the
    // whole folder name counts.
    unit.elfFile("/orv/bin/app", {{".orvversion", "2.51.7"}})
        .elfFile("/orv/bin/tool", {{".orvversion", "3.1"}})
        .elfFile("/orv/lib/libx.so", {{".orvversion", "1.0.xxx"}})
        .elfFile("/orv/lib/libempty.so", {{".orvversion", ""}})
        .elfFile("/orv/bin/beta", {{".orvversion", "1.0"}})
        .elfFile("/orv/bin/long1023", {{".orvversion", "1"}})
        .elfFile("/orv/bin/long1024", {{".orvversion", "1"}})
        .elfFile("/orv/etc/elf", {{".orvversion", "1"}})
        .elfFile("/orv/binary/app", {{".orvversion", "1"}})
        // Written in reverse name order: the first owner is decided by name, not by the folder.
        .moduleInfo("beta", {{"FileName", "/orv/bin/app"},
                             {"fileNAME", "/orv/bin/beta"},
                             {"BinaryVersionFile", "/orv/bin/beta"},
                             {"FileName", "/orv/etc/beta.conf"}})
        .moduleInfo("alpha", {{"Version", "4"},
                              {"BinaryVersionFile", "/orv/bin/app"},
                              {"FileName", "/orv/etc/beta.conf"},
                              {"FileName", "/orv/etc/elf"},
                              {"FileName", "/orv/binary/app"},
                              {"FileName", "/orv/lib/libx.so"},
                              {"FileName", "/orv/lib/libempty.so"},
                              {"FileName", "/orv/bin/missing"},
                              {"FileName", "/orv/bin/tool"},
                              {"Checksum", "/orv/bin/beta"}})
        .file(FOLDER + "/long.info",
              pad1023 + "FileName = /orv/bin/long1023\n" + pad1024 + "FileName = /orv/bin/long1024\n");
    // The part from '#' on does not belong to the name that the components carry: they are looked
    // up below as those of "cpuplus".
    LocalDevice cpuplus("cpuplus#1");
    ComponentRegister components;
    LogCapture capture;
    cpuplus.readDependencies(components);

    // The app is claimed by both modules and goes to alpha, the first by name. /orv/bin/beta
    // belongs to beta although alpha names it as well, because a Checksum entry is no reference;
    // its own key "fileNAME" shows that case does not matter.
    const struct
    {
        const char* name;
        const char* module;
        const char* version;
    } registered[] = {
        {"/orv/bin/app", "alpha", "2.51.7"},
        {"/orv/bin/tool", "alpha", "3.1"},
        {"/orv/bin/beta", "beta", "1.0"},
        {"/orv/bin/long1023", "long", "1"},
    };
    for (const auto& r : registered)
    {
        const ComponentRegister::ComponentPtr component = components.findComponent(r.name);
        ASSERT_TRUE(component) << r.name;
        EXPECT_TRUE(component->fromModule("cpuplus", r.module)) << r.name;
        EXPECT_TRUE(component->isVersion(r.version)) << r.name;
        // Without this a comparison that accepts any version would pass unnoticed.
        EXPECT_FALSE(component->isVersion("9")) << r.name;
    }
    // Each is left out for a reason of its own: not below bin or lib, a version with letters in
    // it, an empty version, a file that does not exist, or a line that is too long.
    for (const char* absent : {"/orv/etc/beta.conf", "/orv/etc/elf", "/orv/binary/app", "/orv/lib/libx.so",
                               "/orv/lib/libempty.so", "/orv/bin/missing", "/orv/bin/long1024"})
    {
        EXPECT_FALSE(components.findComponent(absent)) << absent;
    }

    EXPECT_EQ("readDependencies - collect components of module 'alpha'",
              logged(capture, 2, "collect components of module 'alpha'"));
    EXPECT_EQ("readDependencies \"beta\" double referred component \"/orv/bin/app\": \"alpha\" and \"beta\"",
              logged(capture, 5, "/orv/bin/app"));
    // Double references are reported even for a file that is never registered, so the owners are
    // tracked for every file name and not just for components.
    EXPECT_EQ("readDependencies \"beta\" double referred component \"/orv/etc/beta.conf\": \"alpha\" and "
              "\"beta\"",
              logged(capture, 5, "/orv/etc/beta.conf"));
    // One module can refer twice as well: beta names this program once as a file and once as its
    // binary version file, so both owners in the message are beta.
    EXPECT_EQ("readDependencies \"beta\" double referred component \"/orv/bin/beta\": \"beta\" and \"beta\"",
              logged(capture, 5, "/orv/bin/beta"));
    EXPECT_EQ("readDependencies \"alpha\"-readVersionFromELFFile(\"/orv/lib/libx.so\") returns \"1.0.xxx\"!",
              logged(capture, 3, "libx.so"));
    EXPECT_EQ("readDependencies \"alpha\"-readVersionFromELFFile(\"/orv/lib/libempty.so\") returns \"\"!",
              logged(capture, 3, "libempty.so"));
    EXPECT_EQ(
        "readDependencies \"alpha\"-readVersionFromELFFile(\"/orv/bin/missing\") throws \"file couldn't "
        "be opened\"!",
        logged(capture, 4, "/orv/bin/missing"));

    // A register keeps what it had; the unit's components replace those of their names.
    ComponentRegister again;
    // This entry has the name of a program of the unit and must give way to it; the DSI entry
    // below has no counterpart on the unit and must stay.
    again.registerComponent(ComponentRegister::ComponentPtr(
        new metainfo::Component("/orv/bin/app", "other", "old", metainfo::parseVersion("1"))));
    again.registerComponent(ComponentRegister::ComponentPtr(
        new metainfo::Component("DSI", "cpuplus", "swdownload", metainfo::parseVersion("2"))));
    cpuplus.readDependencies(again);
    EXPECT_TRUE(again.findComponent("/orv/bin/app")->fromModule("cpuplus", "alpha"));
    EXPECT_TRUE(again.isAvailable("DSI", "2"));
    std::filesystem::remove_all(FOLDER);
}

// The hardware index is the unit's board version (from its GPIO server) plus 1.
TEST(LocalDeviceTest, currentSoftwareVersionsAreThoseOfTheModuleInformationFiles)
{
    // The servers need the channel directory, so it is made first and destroyed last.
    const ScopedChannelDirectory channels;
    const TemporaryDirectory root;
    const PersistenceMasterServer master(root.file("persmaster.store"), {});
    // The value 3 for the first entry is the board version, so the hardware index expected below
    // is 4.
    const GpioServer gpio({{0, 3}, {1, 34}, {2, 0}});
    UnitTreeBuilder unit;
    // The second module has no Version entry, so it must be missing from the result without
    // failing the call.
    unit.moduleInfo("hmi", {{"Version", "3.2"}}).moduleInfo("broken", {{"FileName", "/orv/bin/x"}});
    LocalDevice cpuplus("cpuplus");
    EXPECT_EQ(4u, cpuplus.getDeviceHwVersion());

    LogCapture capture;
    // Three decimal places are kept for each part of a version: "3.2" becomes 3 * 1000000 + 2 *
    // 1000 = 3002000.
    const std::vector<ModuleIdentifier> expected{
        ModuleIdentifier("hmi", cpuplus.getDeviceIdentifier(), 4, 3002000, 2)};
    EXPECT_EQ(expected, cpuplus.getCurrentSwVersions());
    // Without a flash image the images are left out, and the log says why.
    EXPECT_EQ("Reading flash layout information failed: Can't map parallel Flash into memory: "
              "mmap_device_memory failed!",
              logged(capture, 5, "Reading flash layout information failed"));
    // The number in brackets is the count of modules returned, here hmi alone.
    EXPECT_EQ("getCurrentSwVersions - exit with (1)", logged(capture, 1, "exit with"));
    std::filesystem::remove_all(FOLDER);
}

TEST(LocalDeviceTest, downloadTypeByModuleTypeNameAndDestination)
{
    // For type 2 the order of the tests matters. An emergency name wins over a number (8388608
    // gives 8), a number wins over the name testmodule (131072 gives 2), and that name wins over
    // the fallback 4. "12a" and an empty text are no numbers, and "Emergency" shows that case
    // counts. Unknown types such as 9 end at 9, like type 0.
    const struct
    {
        const char* name;
        uint32_t type;
        const char* destination;
        int downloadType;
    } cases[] = {
        {"cpuboot", 1, "0", 0},
        {"emergencyimage", 2, "/orv/x", 8},
        {"emergency", 2, "8388608", 8},
        {"Emergency", 2, "/orv/x", 4},
        {"cpuimage", 2, "131072", 2},
        {"cpuimage", 2, "12a", 4},
        {"cpuimage", 2, "", 4},
        {"testmodule", 2, "/orv/x", 9},
        {"testmodule", 2, "131072", 2},
        {"file", 3, "/orv/x", 9},
        {"dir", 4, "/orv/x", 4},
        {"testmodule", 4, "/orv/x", 9},
        {"delete", 5, "/orv/x", 3},
        {"deletedir", 6, "/orv/x", 3},
        {"pre", 7, "", 11},
        {"post", 8, "", 12},
        {"none", 0, "", 9},
        {"future", 9, "", 9},
    };
    LocalDevice cpuplus("cpuplus");
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.downloadType,
                  cpuplus.getDownloadType(
                      ModuleIdentifier(c.name, cpuplus.getDeviceIdentifier(), 0, 0, c.type), c.destination))
            << c.name << " " << c.type << " " << c.destination;
    }
}

TEST(LocalDeviceTest, toolsModuleIsReplacedWhole)
{
    LocalDevice cpuplus("cpuplus");
    // Before any plan was made there is already a tools module, with zero versions and no tasks,
    // so callers need not test for its absence.
    const module::ModuleUpdate initial = cpuplus.getToolsModule();
    // The cast limits the comparison to the identifier; tasks and target version are checked
    // separately.
    EXPECT_EQ(ModuleIdentifier("tools", cpuplus.getDeviceIdentifier(), 0, 0, 0),
              static_cast<const ModuleIdentifier&>(initial));
    EXPECT_TRUE(initial.getTasks().empty());

    const module::UpdateTask task(2, "/media/sd0/release/cpuplus/tools/default", "/tmp/tools",
                                  checksum::CheckSumData(), 0);
    module::ModuleUpdate tools(ModuleIdentifier("tools", cpuplus.getDeviceIdentifier(), 2, 5, 4));
    tools.setTasks({task});
    tools.setTargetVersion(6);
    cpuplus.setToolsModule(tools);
    // Changed only after it was handed over: the device must still answer 6, which shows that it
    // keeps a copy.
    tools.setTargetVersion(7);

    const module::ModuleUpdate stored = cpuplus.getToolsModule();
    EXPECT_EQ(ModuleIdentifier("tools", cpuplus.getDeviceIdentifier(), 2, 5, 4),
              static_cast<const ModuleIdentifier&>(stored));
    EXPECT_EQ(6u, stored.getTargetVersion());
    ASSERT_EQ(1u, stored.getTasks().size());
    EXPECT_EQ("/media/sd0/release/cpuplus/tools/default", stored.getTasks()[0].getSource());
}

TEST(LocalDeviceTest, fixedAnswersOfTheUnit)
{
    LocalDevice cpuplus("cpuplus");
    EXPECT_EQ("cpuplus", cpuplus.getDeviceIdentifier().toString());
    EXPECT_EQ(0, cpuplus.getDeviceState());
    EXPECT_FALSE(cpuplus.isExternalDevice());
    EXPECT_EQ(4, cpuplus.defaultDownloadRetryCode(2));
    EXPECT_EQ(16, cpuplus.defaultDownloadRetryCode(3));
    // 0x2C is 32 + 8 + 4, so the code 4, the default for 2 above, is among the allowed ones.
    EXPECT_EQ(0x2C, cpuplus.allowedDownloadRetryCodeMask());
    // The option is off in a new device; the archive test turns it on before it expects an abort.
    EXPECT_FALSE(cpuplus.getDeviceOption());
}

// Payloads on a medium, with the records of their checksums.
class LocalDeviceTaskTest : public ::testing::Test
{
protected:
    // The record is computed from the text given, not from a file. A test can therefore pass the
    // record of other bytes than the medium holds to provoke a failed check.
    static checksum::CheckSumData record(const std::string& content,
                                         const std::string& type = "CheckReadData",
                                         uint64_t blockSize = metainfo::test::MediumBuilder::BLOCK_SIZE)
    {
        return orv::sim::standin::test::checkRecordOf(content, type, blockSize);
    }

    // Reads the image file directly, so that a fault in the flash driver cannot hide itself in the
    // comparison.
    static std::string flashBytes(uint32_t offset, uint32_t length)
    {
        std::ifstream file(FlashDriverAdapter::DEFAULT_IMAGE_PATH, std::ios::binary);
        file.seekg(offset);
        std::string bytes(length, '\0');
        file.read(&bytes[0], length);
        return bytes;
    }

    static std::string payload(const std::string& path, const std::string& content, mode_t mode = 0644)
    {
        // The chmod behind this sets the mode exactly: a mode given when a file is created is cut
        // by the umask, and one test runs with 077.
        TestFiles::write(path, content, mode);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // lstat describes a link itself and not its target, so a link left in place shows up as the
    // wrong type. The result 0 means that nothing exists there.
    static mode_t modeOf(const std::string& path)
    {
        struct stat status = {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
    }

    /**
     * Does how to the medium file at path with bytes: before the task starts (a medium that holds
     * it from the start), or while it runs, at the first step above 0 that it reports (its check
     * done, or its first pass under way).
     */
    static void tamperWith(const std::string& path, Tampering how, const std::string& bytes,
                           bool whileRunning, progress::FakeDownloadStatusTracker& status)
    {
        if (!whileRunning)
        {
            orv::test::tamper(path, how, bytes);
            return;
        }
        // The hook runs long after this function has returned, so it holds copies of its
        // arguments. The flag done makes it act once, though the tracker calls it for every
        // report; a report of 0 comes too early and is passed over.
        status.setProgressHook(
            [path, how, bytes, done = false](double percent) mutable
            {
                if (!done && percent > 0.0)
                {
                    done = true;
                    orv::test::tamper(path, how, bytes);
                }
            });
    }

    static std::string caseName(Tampering how, bool whileRunning)
    {
        return std::string(orv::test::nameOf(how)) +
               (whileRunning ? " while the task runs" : " before the task");
    }

    // Both are new for each test. Within a test m_Status collects the reports of all tasks given
    // to it, so front() belongs to the first task and back() to the latest.
    LocalDevice m_Unit{"cpuplus"};
    progress::FakeDownloadStatusTracker m_Status{"cpuplus::app"};
};

// Every installed file and every folder made for it gets 0755, whatever mode the medium gives
// it and whatever the umask: a medium's file system need not carry an execute bit, and nothing
// installed is writable by others. A link at the destination is replaced, never followed.
TEST_F(LocalDeviceTaskTest, filesAreInstalledRunnableNeverWritableByOthersNeverThroughALink)
{
    // With this umask a file or folder made in the ordinary way would end without any right for
    // group and others, so 0755 must have been set explicitly.
    const ScopedUmask umask(077);
    payload("/orv/t1/target", "kept", 0600);
    ASSERT_EQ(0, ::symlink("/orv/t1/target", "/orv/t1/link"));
    // The four payload modes range from 0600 to 0777 and all end as 0755. The last row installs
    // over the link and expects a regular file there.
    const struct
    {
        const char* name;
        mode_t payloadMode;
        const char* destination;
        mode_t installedMode;
    } cases[] = {
        {"program", 0755, "/orv/t1/bin/program", S_IFREG | 0755},
        {"data", 0644, "/orv/t1/etc/data", S_IFREG | 0755},
        {"open", 0777, "/orv/t1/etc/open", S_IFREG | 0755},
        {"private", 0600, "/orv/t1/link", S_IFREG | 0755},
    };
    for (const auto& c : cases)
    {
        const std::string content = std::string("content of ") + c.name;
        const std::string source = payload(std::string("/media/t1/") + c.name, content, c.payloadMode);
        m_Unit.fileCopy(source, c.destination, record(content), m_Status);
        EXPECT_EQ(content, TestFiles::read(c.destination)) << c.name;
        EXPECT_EQ(c.installedMode, modeOf(c.destination)) << c.name;
    }
    // Content and mode of the link's old target are unchanged, so neither the writing nor the
    // setting of the mode went through the link.
    EXPECT_EQ("kept", TestFiles::read("/orv/t1/target"));
    EXPECT_EQ(S_IFREG | 0600, modeOf("/orv/t1/target"));
    EXPECT_EQ(S_IFDIR | 0755, modeOf("/orv/t1/bin"));
    EXPECT_EQ(S_IFDIR | 0755, modeOf("/orv/t1/etc"));
    EXPECT_EQ(0.0, m_Status.getProgress().front());
    EXPECT_EQ(100.0, m_Status.getProgress().back());

    const std::string source = payload("/media/t1/changed", "changed");
    // The medium holds "changed" while the record belongs to "original", so the check has to fail.
    EXPECT_EQ("Error in file copy function",
              errorOf([&] { m_Unit.fileCopy(source, "/orv/t1/etc/changed", record("original"), m_Status); }));
    // 0 stands for no file at all: the refused payload leaves nothing at its destination.
    EXPECT_EQ(0, modeOf("/orv/t1/etc/changed"));
}

TEST_F(LocalDeviceTaskTest, foldersAreCopiedAsTheirHashesListSays)
{
    const std::map<std::string, std::string> files = {{"a.txt", "alpha"}, {"sub/b.bin", "beta"}};
    // The map is sorted by name, so the list has the entry of a.txt before that of sub/b.bin.
    std::string hashes;
    for (const auto& file : files)
    {
        payload("/media/t2/dir/" + file.first, file.second);
        hashes += metainfo::test::MediumBuilder::hashesEntry(file.first, file.second);
    }
    payload("/media/t2/dir/hashes.txt", hashes);
    {
        const ScopedUmask umask(077);
        // The record covers only the list hashes.txt. The files themselves are checked against
        // their entries in that list, so the chain runs from the record through the list to each
        // file.
        m_Unit.dirCopy("/media/t2/dir", "/orv/t2", record(hashes), m_Status);
    }
    EXPECT_EQ("alpha", TestFiles::read("/orv/t2/a.txt"));
    EXPECT_EQ("beta", TestFiles::read("/orv/t2/sub/b.bin"));
    // The medium's files lack the execute bit; installed, files and folders are 0755.
    for (const char* path : {"/orv/t2/a.txt", "/orv/t2/sub/b.bin"})
    {
        EXPECT_EQ(S_IFREG | 0755, modeOf(path)) << path;
    }
    EXPECT_EQ(S_IFDIR | 0755, modeOf("/orv/t2/sub"));
    EXPECT_EQ(100.0, m_Status.getProgress().back());

    // The list is left as it was and still matches its record, so the error can come only from the
    // entry of a.txt.
    payload("/media/t2/dir/a.txt", "tampered");
    EXPECT_EQ("Error during directory copy function",
              errorOf([&] { m_Unit.dirCopy("/media/t2/dir", "/orv/t2b", record(hashes), m_Status); }));
}

// flash with a path destination installs by the source's name: archives are extracted.
TEST_F(LocalDeviceTaskTest, archivesAreExtractedFilesCopiedAndTheArchiveEndRequired)
{
    payload("/media/t3/tree/bin/tool", "#!/bin/sh\n", 0755);
    payload("/media/t3/tree/etc/conf", "conf");
    // Packs both folders, while x.tar below holds etc alone; this is why the table looks for the
    // tool in one and for conf in the other.
    TestFiles::run("tar",
                   {"-czf", "/media/t3/x.tar.gz", "--format=ustar", "-C", "/media/t3/tree", "bin", "etc"});
    TestFiles::run("tar", {"-cf", "/media/t3/x.tar", "--format=ustar", "-C", "/media/t3/tree", "etc"});
    TestFiles::run("cp", {"/media/t3/x.tar.gz", "/media/t3/x.tgz"});
    // The ending of the source decides. For .tar.gz and .tar the destination is a folder to unpack
    // into; .tgz has the very same bytes as the first archive but is copied as one file to the
    // destination itself.
    const struct
    {
        const char* source;
        const char* destination;
        const char* installed;
    } cases[] = {
        {"/media/t3/x.tar.gz", "/orv/t3/gz", "/orv/t3/gz/bin/tool"},
        {"/media/t3/x.tar", "/orv/t3/tar", "/orv/t3/tar/etc/conf"},
        {"/media/t3/x.tgz", "/orv/t3/file.tgz", "/orv/t3/file.tgz"},
    };
    for (const auto& c : cases)
    {
        // A new tracker for each row, so that the last report of 100 belongs to this row and not
        // to the one before.
        progress::FakeDownloadStatusTracker status("cpuplus::app");
        m_Unit.flash(c.source, c.destination, record(TestFiles::read(c.source)), status);
        EXPECT_TRUE(std::filesystem::is_regular_file(c.installed)) << c.source;
        EXPECT_EQ(100.0, status.getProgress().back()) << c.source;
    }
    // The tool was packed as 0755 and conf as 0644; both end as 0755, so the modes in the archive
    // do not matter.
    EXPECT_EQ(S_IFREG | 0755, modeOf("/orv/t3/gz/bin/tool"));
    EXPECT_EQ(S_IFREG | 0755, modeOf("/orv/t3/gz/etc/conf"));

    // The entries of a tar without its two end blocks, the checksums matching what is there:
    // nothing of it replaces what the destination held.
    const std::string whole = TestFiles::read("/media/t3/x.tar");
    // The 4 bytes of conf are padded to a block of 512, so 1536 bytes end exactly between two
    // entries. No entry is damaged, which leaves the missing end as the one reason to fail.
    const std::string cut = whole.substr(0, 3 * 512); // the folder, the file's header and data
    const std::string source = payload("/media/t3/cut.tar", cut);
    // An older file is put at the entry's destination first, so the test can tell a kept file from
    // one that was replaced too early.
    TestFiles::write("/orv/t3/cut/etc/conf", "old conf");
    EXPECT_EQ("end of stream not reached",
              errorOf([&] { m_Unit.fileExtract(source, "/orv/t3/cut", record(cut), m_Status, false); }));
    EXPECT_EQ("old conf", TestFiles::read("/orv/t3/cut/etc/conf"));
    // Exactly one name in the folder: besides the old file no half-finished or staged one is left
    // behind. The default-made iterator is the end of any folder.
    EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator("/orv/t3/cut/etc"),
                                std::filesystem::directory_iterator()));

    // With the device's option set, the user's abort ends an extraction.
    m_Unit.setDeviceOption(true);
    m_Status.abortAfterQueries(0);
    // The record fits the archive, so the abort alone can end this call, and it arrives as its own
    // exception type instead of an error text.
    EXPECT_THROW(m_Unit.fileExtract("/media/t3/x.tar.gz", "/orv/t3/aborted",
                                    record(TestFiles::read("/media/t3/x.tar.gz")), m_Status, true),
                 progress::ZuruAbortedException);
    EXPECT_FALSE(std::filesystem::exists("/orv/t3/aborted/bin/tool"));
}

TEST_F(LocalDeviceTaskTest, deletionsAndTheHmiDeleteList)
{
    TestFiles::write("/orv/t4/file", "x");
    TestFiles::write("/orv/t4/dir/sub/file", "x");
    m_Unit.fileDelete("", "/orv/t4/file", m_Status);
    // Deleting what is not there counts as done: an exception from this call, or from the folder
    // call below, would fail the test.
    m_Unit.fileDelete("", "/orv/t4/missing", m_Status);
    m_Unit.dirDelete("", "/orv/t4/dir", m_Status);
    m_Unit.dirDelete("", "/orv/t4/missing", m_Status);
    EXPECT_FALSE(std::filesystem::exists("/orv/t4/file"));
    EXPECT_FALSE(std::filesystem::exists("/orv/t4/dir"));

    // The first three are named in the list and must go. The last one lies where "../kept.png"
    // leads from /orv/hmi and must stay.
    for (const char* name : {"/orv/hmi/img/a.png", "/orv/hmi/b.png", "/orv/t4/c.png", "/orv/kept.png"})
    {
        TestFiles::write(name, "x");
    }
    // Each line tries one form: a relative name with a carriage return, an absolute name between
    // blanks, an empty line, a name that climbs out of the folder, and a last line without a line
    // end. Relative names are taken from /orv/hmi.
    TestFiles::write("/orv/hmi/HMI/zuruDeleteList", "img/a.png\r\n  /orv/t4/c.png \n\n../kept.png\nb.png");
    const std::string source = payload("/media/t4/hmi.bin", "hmi");
    LogCapture capture;
    progress::FakeDownloadStatusTracker status("cpuplus::hmi");
    m_Unit.flash(source, "/orv/hmi/hmi.bin", record("hmi"), status);
    EXPECT_EQ("hmi", TestFiles::read("/orv/hmi/hmi.bin"));
    for (const char* name : {"/orv/hmi/img/a.png", "/orv/hmi/b.png", "/orv/t4/c.png"})
    {
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists("/orv/kept.png"));
    EXPECT_EQ("Remove 3 files from list: '/orv/hmi/HMI/zuruDeleteList'",
              logged(capture, 3, "files from list"));
    // Only the start of the record is compared, since the figures of the file system differ from
    // machine to machine.
    EXPECT_NE(
        "", logged(capture, 3, "file system statistic before installing cpuplus::hmi. read-only partition"));
    EXPECT_NE(
        "", logged(capture, 3, "file system statistic after installing cpuplus::hmi. read-write partition"));

    // Without a list nothing is removed.
    std::filesystem::remove("/orv/hmi/HMI/zuruDeleteList");
    // The capture still holds the record with 3 files; logged returns the latest match, so the
    // text checked next belongs to this installation.
    m_Unit.flash(source, "/orv/hmi/hmi.bin", record("hmi"), status);
    EXPECT_EQ("Remove 0 files from list: '/orv/hmi/HMI/zuruDeleteList'",
              logged(capture, 3, "files from list"));
}

TEST_F(LocalDeviceTaskTest, scriptsAreCheckedAndRunWithTheirContainerPath)
{
    // The script leaves its UCPATH in a file, without a line end so that it can be compared
    // exactly. The file doubles as proof that the script ran at all.
    const std::string script = "#!/bin/sh\nprintf %s \"$UCPATH\" > /orv/t5/ucpath\nexit ${RESULT:-0}\n";
    const std::string source = payload("/media/t5/release/cpuplus/pre.sh", script, 0755);
    TestFiles::makeFolders("/orv/t5");
    m_Unit.runScript(source, "", record(script), 10, m_Status);
    // The container path is the part of the script's path before the cpuplus folder, with the
    // closing slash.
    EXPECT_EQ("/media/t5/release/", TestFiles::read("/orv/t5/ucpath"));
    EXPECT_EQ(100.0, m_Status.getProgress().back());
    // Removed so that the file can show up again only through another run.
    std::filesystem::remove("/orv/t5/ucpath");

    const std::string failing = payload("/media/t5/release/cpuplus/fail.sh", "#!/bin/sh\nexit 3\n", 0755);
    // The same script, but with no cpuplus folder in its path, so no container path can be derived
    // and the script is not started.
    const std::string elsewhere = payload("/media/t5/other/pre.sh", script, 0755);
    EXPECT_EQ("Executing script failed : Invalid checksum",
              errorOf([&] { m_Unit.runScript(source, "", record("other"), 10, m_Status); }));
    EXPECT_EQ("Failed to determine the update container path!",
              errorOf([&] { m_Unit.runScript(elsewhere, "", record(script), 10, m_Status); }));
    EXPECT_FALSE(std::filesystem::exists("/orv/t5/ucpath"));
    // An exit code other than 0 fails the task without the code in the message; a failed check has
    // a longer text of its own.
    EXPECT_EQ("Executing script failed",
              errorOf([&] { m_Unit.runScript(failing, "", record("#!/bin/sh\nexit 3\n"), 10, m_Status); }));

    // The tools of the release are checked before any script runs.
    payload("/media/t5/release/cpuplus/tools/tool", "tool");
    const std::string hashes = metainfo::test::MediumBuilder::hashesEntry("tool", "tool");
    payload("/media/t5/release/cpuplus/tools/hashes.txt", hashes);
    module::ModuleUpdate tools(ModuleIdentifier("tools", m_Unit.getDeviceIdentifier(), 0, 1, 4));
    // The record of the list is of the type skip. The changed tool below is refused all the same,
    // so this type does not switch off the check of the tools.
    tools.setTasks({module::UpdateTask(2, "/media/t5/release/cpuplus/tools", "", record(hashes, "skip"), 0)});
    m_Unit.setToolsModule(tools);
    m_Unit.runScript(source, "", record(script), 10, m_Status);
    // As long as the right content, so a comparison of sizes would not notice it.
    payload("/media/t5/release/cpuplus/tools/tool", "evil");
    EXPECT_NE("", errorOf([&] { m_Unit.runScript(source, "", record(script), 10, m_Status); }));
    // This file is left from the successful run above. It is then removed and the refused run
    // repeated, which shows that a refused run writes none.
    EXPECT_TRUE(std::filesystem::exists("/orv/t5/ucpath"));
    std::filesystem::remove("/orv/t5/ucpath");
    EXPECT_NE("", errorOf([&] { m_Unit.runScript(source, "", record(script), 10, m_Status); }));
    EXPECT_FALSE(std::filesystem::exists("/orv/t5/ucpath"));
    // A tool runs by name from the medium: commands after its signed bytes fail the check too.
    for (const char* tool : {"tool\nprintf evil > /orv/t5/ucpath\n", "too"})
    {
        SCOPED_TRACE(tool);
        // The first content begins with the four right bytes and goes on, the second lacks the
        // last byte. Both have to fail, so the length of a tool is checked along with the bytes
        // its entry covers.
        payload("/media/t5/release/cpuplus/tools/tool", tool);
        EXPECT_EQ("Checksum test error for file /media/t5/release/cpuplus/tools/tool",
                  errorOf([&] { m_Unit.runScript(source, "", record(script), 10, m_Status); }));
        EXPECT_FALSE(std::filesystem::exists("/orv/t5/ucpath"));
    }
}

// The script that runs is the one that was checked: commands appended to it, or written over
// it once its check is done, never run; a script that differs when the task starts fails it.
TEST_F(LocalDeviceTaskTest, theScriptThatRunsIsExactlyTheCheckedOne)
{
    TestFiles::makeFolders("/orv/t9");
    // The script appends instead of overwriting, so a second run would show as a second line.
    const std::string script = "#!/bin/sh\necho signed >> /orv/t9/ran\n";
    const std::string other = "#!/bin/sh\necho EVILED >> /orv/t9/ran\n"; // as long as the signed one
    for (const bool whileRunning : {false, true})
    {
        for (const Tampering how : orv::test::ALL_TAMPERINGS)
        {
            SCOPED_TRACE(caseName(how, whileRunning));
            // Every round must start without the file, since the scripts only add to it.
            std::filesystem::remove("/orv/t9/ran");
            const std::string source = payload("/media/t9/release/cpuplus/pre.sh", script, 0755);
            progress::FakeDownloadStatusTracker status("cpuplus::PreScript");
            // For a tail the bytes are a command of their own behind the script; for the other
            // ways they replace the whole script.
            tamperWith(source, how, how == Tampering::Tail ? "echo appended >> /orv/t9/ran\n" : other,
                       whileRunning, status);
            const std::string error =
                errorOf([&] { m_Unit.runScript(source, "", record(script), 10, status); });
            const std::string ran =
                std::filesystem::exists("/orv/t9/ran") ? TestFiles::read("/orv/t9/ran") : std::string();
            // Only a script changed before the task starts differs from the signed bytes.
            if (how == Tampering::Tail || whileRunning)
            {
                // The tail lies behind the bytes that the record covers and is left out. A change
                // during the run comes too late, because what runs is no longer read from the
                // medium.
                EXPECT_EQ("", error);
                EXPECT_EQ("signed\n", ran);
            }
            else
            {
                EXPECT_EQ("Executing script failed : Invalid checksum", error);
                EXPECT_EQ("", ran);
            }
        }
    }
}

// A script's size comes from the medium when the plan is made; its checksums are signed. The
// script runs only when its size makes the check compare every checksum of its record, whatever
// the record's check type; a record without checksums runs nothing of the medium.
TEST_F(LocalDeviceTaskTest, aScriptRunsOnlyWhenEveryChecksumOfItsRecordMatched)
{
    TestFiles::makeFolders("/orv/t10");
    const uint64_t block = 64;
    std::string script = "#!/bin/sh\necho one >> /orv/t10/ran\n";
    // Fills the second block to its end: the first two lines have 35 bytes, and '#', 91 dashes and
    // a line end make 128. The second echo thus starts the third block, and leaving that block out
    // would cut off exactly this command.
    script += "#" + std::string(2 * block - script.size() - 2, '-') + "\n"; // two whole blocks
    script += "echo two >> /orv/t10/ran\n";
    ASSERT_EQ(2 * block, script.find("echo two"));
    const std::string source = "/media/t10/release/cpuplus/pre.sh";
    // Changes the size alone and keeps all three checksums of the script, as if the medium gave a
    // wrong size for a signed record.
    const auto sized = [&](uint64_t size)
    {
        checksum::CheckSumData cut = record(script, "CheckReadData", block);
        cut.setFileSize(size);
        return cut;
    };
    std::string changed = script;
    // "TWO" is in the third block and has the length of "two", so just the last checksum can tell
    // the difference.
    changed.replace(changed.find("two"), 3, "TWO");
    // The script has 153 bytes, hence 3 checksums of 64-byte blocks. A size of 128 would use only
    // two of them, 152 cuts the last block by a byte, and 193 asks for a fourth that does not
    // exist; the longer medium makes sure that the bytes for it are there. The row without
    // checksums succeeds but runs nothing.
    const struct
    {
        const char* name;
        checksum::CheckSumData record;
        std::string medium;
        bool refused;
        const char* ran;
    } cases[] = {
        {"its size", record(script, "CheckReadData", block), script, false, "one\ntwo\n"},
        {"size 0", sized(0), script, true, ""},
        {"the last block left out", sized(2 * block), script, true, ""},
        {"one byte short", sized(script.size() - 1), script, true, ""},
        {"a block more than it has checksums", sized(3 * block + 1), script + std::string(2 * block, '#'),
         true, ""},
        {"check type skip, changed", record(script, "skip", block), changed, true, ""},
        {"check type skip", record(script, "skip", block), script, false, "one\ntwo\n"},
        {"no checksums", checksum::CheckSumData(), script, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("/orv/t10/ran");
        payload(source, c.medium, 0755);
        const std::string error = errorOf([&] { m_Unit.runScript(source, "", c.record, 10, m_Status); });
        const std::string ran =
            std::filesystem::exists("/orv/t10/ran") ? TestFiles::read("/orv/t10/ran") : std::string();
        // Checked apart from the error, because the row without checksums reports no error and yet
        // must not have run the script.
        EXPECT_EQ(c.ran, ran);
        EXPECT_EQ(c.refused ? "Executing script failed : Invalid checksum" : "", error);
    }
}

// Every reader of the unit's tasks reads the medium's files through the one reader: a pipe, a
// link, a device node or a socket where a payload should be fails the task at once with its
// error, and nothing of the unit changes (no erase, no file written, no script run).
TEST_F(LocalDeviceTaskTest, hostileMediaFailTheTaskAndLeaveTheUnitAlone)
{
    using orv::test::HostileEntry;
    // Filled with 0x5a and not with 0xff, so that an erase of any block would be visible in the
    // comparison at the end.
    TestFiles::write(FlashDriverAdapter::DEFAULT_IMAGE_PATH, std::string(0x1000000, '\x5a'));
    // Serves as the target for the hostile entries. It is a script itself: were it run through a
    // link, it would leave /orv/t8/ran behind.
    const std::string secret = payload("/orv/t8/secret", "#!/bin/sh\ntouch /orv/t8/ran\n", 0755);
    // Most rows use the record of this content. Bytes read through a link to the file would
    // therefore pass the checksum, so the refusal has to come from the kind of entry.
    const std::string tree = TestFiles::read(secret);
    TestFiles::makeFolders("/orv/t8/folder");
    const struct
    {
        const char* reader;
        const char* hostile; // the medium's file that is made hostile
        std::function<void(const std::string&)> task;
        const char* error; // the start of the task's error
    } readers[] = {
        {"flash image", "/media/t8/image.bin",
         [&](const std::string& path) { m_Unit.flash(path, "131072", record(tree), m_Status); },
         "cannot read /media/t8/image.bin: "},
        {"file payload", "/media/t8/file.bin",
         [&](const std::string& path)
         { m_Unit.fileCopy(path, "/orv/t8/out/file.bin", record(tree), m_Status); },
         "Error in file copy function"},
        {"folder payload file", "/media/t8/dir/b.bin",
         [&](const std::string&)
         {
             // The list is an ordinary file in this row, so the test may read it to make the
             // record. In the next row the list itself is hostile and the record is made from an
             // empty text, because opening a pipe without a writer would block the test.
             m_Unit.dirCopy("/media/t8/dir", "/orv/t8/out",
                            record(TestFiles::read("/media/t8/dir/hashes.txt")), m_Status);
         },
         "Error during directory copy function"},
        {"folder payload list", "/media/t8/dir/hashes.txt",
         [&](const std::string&) { m_Unit.dirCopy("/media/t8/dir", "/orv/t8/out", record(""), m_Status); },
         "can't read hashes.txt"},
        {"archive", "/media/t8/x.tar.gz",
         [&](const std::string& path) { m_Unit.flash(path, "/orv/t8/out", record(tree), m_Status); },
         "cannot read /media/t8/x.tar.gz: "},
        {"pre-script", "/media/t8/release/cpuplus/pre.sh",
         [&](const std::string& path) { m_Unit.runScript(path, "", record(tree), 10, m_Status); },
         "cannot read /media/t8/release/cpuplus/pre.sh: "},
        {"post-script", "/media/t8/release/cpuplus/post.sh",
         [&](const std::string& path) { m_Unit.runScript(path, "", record(tree), 10, m_Status); },
         "cannot read /media/t8/release/cpuplus/post.sh: "},
    };
    for (const auto& reader : readers)
    {
        for (const HostileEntry::Kind kind : HostileEntry::all())
        {
            SCOPED_TRACE(std::string(reader.reader) + " as " + HostileEntry::name(kind));
            // Both trees are rebuilt each time, since the entry made in the last round stands
            // where a payload belongs now.
            TestFiles::run("rm", {"-rf", "/media/t8", "/orv/t8/out"});
            payload("/media/t8/dir/a.bin", "alpha");
            payload("/media/t8/dir/b.bin", tree);
            payload("/media/t8/dir/hashes.txt",
                    metainfo::test::MediumBuilder::hashesEntry("a.bin", "alpha") +
                        metainfo::test::MediumBuilder::hashesEntry("b.bin", tree));
            // Some kinds, such as device nodes, need rights that the test may not have. Such a row
            // is logged and passed over instead of failing.
            if (!HostileEntry::make(kind, reader.hostile, secret, "/orv/t8/folder"))
            {
                GTEST_LOG_(INFO) << "this machine cannot make " << HostileEntry::name(kind)
                                 << ": row skipped";
                continue;
            }
            const std::string error = errorOf([&] { reader.task(reader.hostile); });
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the error begins with the expected text. What follows it depends on the kind
            // of entry.
            EXPECT_EQ(0u, error.rfind(reader.error, 0)) << error;
            // In the folder row a.bin is good and comes before the hostile b.bin, yet not even
            // that file may have reached the destination.
            EXPECT_FALSE(std::filesystem::exists("/orv/t8/out"));
            EXPECT_FALSE(std::filesystem::exists("/orv/t8/ran"));
            EXPECT_EQ(tree, TestFiles::read(secret));
        }
    }
    EXPECT_EQ(std::string(0x1000000, '\x5a'), TestFiles::read(FlashDriverAdapter::DEFAULT_IMAGE_PATH));
    // The unit takes the next good payload as ever.
    m_Unit.fileCopy(payload("/media/t8/good.bin", tree), "/orv/t8/out/good.bin", record(tree), m_Status);
    EXPECT_EQ(tree, TestFiles::read("/orv/t8/out/good.bin"));
}

TEST_F(LocalDeviceTaskTest, scriptPastItsTimeOutIsKilledWithItsChildren)
{
    // The shell starts a child that would outlive the test, notes its process number and waits.
    // Killing the shell alone would leave the sleep running.
    const std::string script = "#!/bin/sh\nsleep 100 &\necho $! > /orv/t6/child\nwait\n";
    const std::string source = payload("/media/t6/cpuplus/hang.sh", script, 0755);
    TestFiles::makeFolders("/orv/t6");
    // The time-out passes on this clock, so the test does not have to wait 30 real seconds.
    FakeClock fake;
    // runScript blocks until the script has ended, so it runs on a thread of its own while this
    // one moves the clock. The lambda refers to local variables, which stay valid because
    // run.get() below waits for it.
    auto run =
        std::async(std::launch::async, [&]
                   { return errorOf([&] { m_Unit.runScript(source, "", record(script), 30, m_Status); }); });
    // The shell makes the file before it writes the child's number into it.
    ASSERT_TRUE(orv::test::eventually(
        []
        {
            const std::string child =
                std::filesystem::exists("/orv/t6/child") ? TestFiles::read("/orv/t6/child") : "";
            return !child.empty() && child.back() == '\n';
        }));
    // The clock may move only once the runner is waiting on it; the time-out could otherwise start
    // after the jump and never be reached.
    ASSERT_TRUE(fake.waitForWaiters(1));
    // 30000 milliseconds are the 30 seconds given to runScript.
    fake.advance(30000);
    EXPECT_EQ("Executing script failed", run.get());
    const int child = std::stoi(TestFiles::read("/orv/t6/child"));
    // Signal 0 sends nothing and only asks whether the process exists. A killed process keeps its
    // number until its parent has collected it, hence the repeated question.
    EXPECT_TRUE(orv::test::eventually([child] { return ::kill(child, 0) != 0; }));
}

// The unit's flash is the image file of the unit root, driven through the chip model.
TEST_F(LocalDeviceTaskTest, imagesAreFlashedIntoTheirAreaOnly)
{
    const uint32_t flashSize = 0x1000000;
    std::string flash(flashSize, '\xff');
    // Magic and version of the boot loader: the four bytes after "$HDR" read as 7, which is
    // expected for cpuboot below. The length is explicit because of the zero bytes.
    flash.replace(0x1000 + 8, 8, std::string("$HDR\0\0\0\x07", 8));
    // These are the last 16 bytes before 0x20000, so an erase that begins a block too early would
    // destroy them. The text at 0x700000 guards the other side of the area in the same way.
    flash.replace(0x1FFF0, 16, "end of bootload.");
    flash.replace(0x20000, 12, std::string(12, '\0')); // an older image: bits that need an erase
    flash.replace(0x700000, 9, "animation");
    TestFiles::write(FlashDriverAdapter::DEFAULT_IMAGE_PATH, flash);
    // The first 8 bytes are the image's header, with the version 0x00010203 in its second word;
    // together with the random part the image has 300008 bytes.
    const std::string image = std::string("\x00\x6E\x00\x00\x00\x01\x02\x03", 8) + pseudoRandom(300000, 1);
    const std::string source = payload("/media/t7/cpuimage.bin", image);

    // 131072 is 0x20000 in decimal, the start of area 2.
    m_Unit.flash(source, "131072", record(image, "CheckWrittenData"), m_Status);
    EXPECT_EQ(image, flashBytes(0x20000, static_cast<uint32_t>(image.size())));
    // 300008 bytes need three blocks of 0x20000, together 0x60000. The remaining 93208 bytes of
    // the last block must be in the erased state.
    EXPECT_EQ(std::string(0x60000 - image.size(), '\xff'),
              flashBytes(0x20000 + image.size(), 0x60000 - image.size()));
    EXPECT_EQ("end of bootload.", flashBytes(0x1FFF0, 16));
    EXPECT_EQ("animation", flashBytes(0x700000, 9));
    const std::vector<double>& progress = m_Status.getProgress();
    // 80 is the report at the end of the erase. The test of refused images looks for the same
    // value to show that no erase ran.
    EXPECT_NE(progress.end(), std::find(progress.begin(), progress.end(), 80.0));

    // The images' versions, read from a unit that meets the flash anew.
    {
        // A new device is needed because a layout reads each version only once and keeps it.
        LocalDevice unit("cpuplus");
        const std::vector<ModuleIdentifier> versions = unit.getCurrentSwVersions();
        ASSERT_LE(3u, versions.size());
        // Area 5 was never written, so its version word consists of erased bytes and reads as
        // 0xFFFFFFFF. An area with several names is listed under its first one, here emergency.
        const struct
        {
            const char* name;
            uint32_t type;
            uint32_t version;
        } expected[] = {{"cpuboot", 1, 7}, {"emergency", 2, 0xFFFFFFFF}, {"cpuimage", 2, 0x00010203}};
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(expected[i].name, versions[i].getModuleName());
            EXPECT_EQ(expected[i].type, versions[i].getModuleType()) << expected[i].name;
            EXPECT_EQ(expected[i].version, versions[i].getVersion()) << expected[i].name;
        }
        uint32_t area = 0;
        uint32_t start = 0;
        uint32_t size = 0;
        // emuimage is the last of the three names of area 5 and leads to the same area, start and
        // size.
        EXPECT_TRUE(unit.getImageArea("emuimage", area, start, size));
        EXPECT_EQ(5u, area);
        EXPECT_EQ(0x800000u, start);
        EXPECT_EQ(0x800000u, size);
        EXPECT_FALSE(unit.getImageArea("animation", area, start, size));
        EXPECT_TRUE(unit.enableWriteProtect());
        ASSERT_NE(nullptr, unit.getFlashLayout());
    }

    // Refused before anything is erased.
    EXPECT_EQ("wrong flash destination or file to long",
              errorOf([&] { m_Unit.flash(source, "16777000", record(image), m_Status); }));
    // 16777216 is the first address behind the flash, but the empty image is reported and not the
    // place: the length is checked first.
    EXPECT_EQ("input file length is 0 Byte",
              errorOf([&] { m_Unit.flash(source, "16777216", record(""), m_Status); }));
    EXPECT_EQ(image, flashBytes(0x20000, static_cast<uint32_t>(image.size())));

    // Faults of the chip end the task; what lies outside the area stays. A failed erase shows
    // when another image is programmed over what it left.
    const std::string bootloader = flashBytes(0, 0x20000);
    // The reversed image has the same length but other bytes. With the same image again a skipped
    // erase would go unnoticed, as programming would find the right bits already in place.
    const std::string other(image.rbegin(), image.rend());
    const std::string otherSource = payload("/media/t7/other.bin", other);
    // A fault address of 0 means no fault. 0x20100 lies inside the first block of the image, so
    // programming is already under way when it fails. The last row aims at the boot loader's area,
    // where the write protection matters.
    const struct
    {
        const char* what;
        uint32_t programFault;
        uint32_t eraseFault;
        bool writeProtectStuck;
        const char* destination;
    } faults[] = {
        {"erase", 0, 0x20000, false, "131072"},
        {"program", 0x20100, 0, false, "131072"},
        {"write protection stuck on", 0, 0, true, "0"},
    };
    for (const auto& f : faults)
    {
        SCOPED_TRACE(f.what);
        // Lives until the end of the row and so outlasts the unit that talks to the server.
        std::unique_ptr<ChildProgram> pGpio;
        if (f.writeProtectStuck)
        {
            // The server is told to hold pin 4 at 0, so the unit cannot switch it.
            pGpio = std::make_unique<ChildProgram>(
                ChildProgram::builtProgram("sim/gpio/karvex-gpiosrv"),
                std::vector<std::string>{"--name", orv::velmora::definitions::freescale::GPIO_SERVER,
                                         "--hold", "4", "4=0"});
            std::string line;
            // The server's first line of output is awaited, so that the unit does not look for it
            // before it has started.
            ASSERT_TRUE(pGpio->readLine(line));
        }
        // The factory has to be in place before the unit first opens its flash. It refers to the
        // row f, which is fine because the factory is replaced before the row ends.
        FlashDriverAdapter::setBusFactory(
            [&f](orv::common::ipc::Object* pGpioServer)
            {
                auto pModel = std::make_unique<device::NorFlashChipModel>(FlashDriverAdapter::getImagePath(),
                                                                          pGpioServer);
                if (f.programFault != 0)
                {
                    pModel->failProgramAt(f.programFault);
                }
                if (f.eraseFault != 0)
                {
                    pModel->failEraseAt(f.eraseFault);
                }
                return pModel;
            });
        {
            // A new unit for each row, since m_Unit already opened its flash without the faulty
            // model. The inner block ends the unit before the factory is reset.
            LocalDevice unit("cpuplus");
            // 4096 zero bytes for the start of the boot area, which is erased so far: had any of
            // them been programmed, the comparison with bootloader would show it.
            const std::string boot = std::string(0x1000, '\0');
            const std::string bootSource = payload("/media/t7/cpuboot.bin", boot);
            const bool toBoot = std::string(f.destination) == "0";
            EXPECT_EQ("programming the flash failed",
                      errorOf(
                          [&] {
                              unit.flash(toBoot ? bootSource : otherSource, f.destination,
                                         record(toBoot ? boot : other), m_Status);
                          }));
        }
        // An empty function brings back the adapter's own way to open the flash, so later rows and
        // tests get a chip without faults.
        FlashDriverAdapter::setBusFactory({});
        EXPECT_EQ(bootloader, flashBytes(0, 0x20000));
        EXPECT_EQ("animation", flashBytes(0x700000, 9));
    }
    // Another test expects a unit without a flash image, so the file must not stay behind.
    std::filesystem::remove(FlashDriverAdapter::DEFAULT_IMAGE_PATH);
}

// A destination the erase cannot leave whole around the image: refused before anything is
// erased, whoever started the update.
TEST_F(LocalDeviceTaskTest, imagesThatCannotBeWrittenWholeAreRefusedBeforeTheErase)
{
    std::string flash(0x1000000, '\xff');
    // Marks the first bytes of the boot loader and of the next area, the ones that an erase for
    // the rows below would hit first.
    flash.replace(0, 16, "boot loader code");
    flash.replace(0x20000, 16, "application code");
    TestFiles::write(FlashDriverAdapter::DEFAULT_IMAGE_PATH, flash);
    const std::string image(4096, '\x5a');
    const std::string source = payload("/media/t7/cpuimage.bin", image);
    // 131074 is even but still no block start, so alignment to the chip's words is not enough. At
    // 16777214 only 2 bytes are left for 4096. 4294967294 + 4096 wraps to 4094 in 32 bits, which
    // would look like a place inside the flash. Neither of the two is a block start, so the range
    // is judged before the block.
    const struct
    {
        const char* destination;
        bool empty; // the record's image has no byte
        const char* error;
    } cases[] = {
        {"1", false, "flash destination 1 is not the start of a flash block"},
        {"131073", false, "flash destination 131073 is not the start of a flash block"},
        {"131074", false, "flash destination 131074 is not the start of a flash block"},
        {"16777214", false, "wrong flash destination or file to long"},
        {"4294967294", false, "wrong flash destination or file to long"},
        // The length is judged before the place.
        {"131073", true, "input file length is 0 Byte"},
        {"1", true, "input file length is 0 Byte"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(
            c.error,
            errorOf([&] { m_Unit.flash(source, c.destination, record(c.empty ? "" : image), m_Status); }))
            << c.destination;
    }
    // Both marks must have survived all rows, since every destination below 131072 shares a block
    // with the first and 131073 and 131074 share one with the second.
    EXPECT_EQ("boot loader code", flashBytes(0, 16));
    EXPECT_EQ("application code", flashBytes(0x20000, 16));
    const std::vector<double>& progress = m_Status.getProgress();
    EXPECT_EQ(progress.end(), std::find(progress.begin(), progress.end(), 80.0)) << "an erase ran";
    std::filesystem::remove(FlashDriverAdapter::DEFAULT_IMAGE_PATH);
}

// Past the reader's first 4 MiB window its blocks of an odd size start at odd addresses; the
// chip still gets every piece it can take and the image arrives whole.
TEST_F(LocalDeviceTaskTest, imageOverTheReadersWindowWithAnOddBlockSizeIsFlashedWhole)
{
    TestFiles::write(FlashDriverAdapter::DEFAULT_IMAGE_PATH, std::string(0x1000000, '\xff'));
    // 4214305 bytes, 20001 more than the window, so the image needs a second one.
    const std::string image = pseudoRandom(4194304 + 20001, 7);
    const std::string source = payload("/media/t7/emergency.bin", image);
    // 60 blocks of 69905 bytes make 4194300, which is 4 bytes short of the window, so the next
    // block reaches across its border. Since the size is odd, every second block starts at an odd
    // address.
    m_Unit.flash(source, "8388608", record(image, "CheckWrittenData", 69905), m_Status);
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 4 MiB when
    // they differ.
    EXPECT_TRUE(image == flashBytes(0x800000, static_cast<uint32_t>(image.size())));
    std::filesystem::remove(FlashDriverAdapter::DEFAULT_IMAGE_PATH);
}

// An image over the reader's window: every window is read again after the check. The flash ends
// holding exactly the signed image, or the task fails with the check's error and no byte of the
// flash is one that did not pass it, whatever the check type.
TEST_F(LocalDeviceTaskTest, theFlashHoldsOnlyCheckedBytesOfTheImage)
{
    TestFiles::write(FlashDriverAdapter::DEFAULT_IMAGE_PATH, std::string(0x1000000, '\xff'));
    const std::string image = pseudoRandom(4194304 + 20001, 11);
    std::string other = image;
    for (char& byte : other)
    {
        // The exclusive or with a constant other than 0 changes every byte, so the other image
        // differs from the signed one at each position and none of its bytes can pass for a right
        // one there.
        byte = static_cast<char>(byte ^ 0x5a);
    }
    const uint32_t offset = 0x800000;
    const uint32_t length = static_cast<uint32_t>(image.size());
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        for (const bool whileRunning : {false, true})
        {
            for (const Tampering how : orv::test::ALL_TAMPERINGS)
            {
                SCOPED_TRACE(std::string(type) + ", " + caseName(how, whileRunning));
                // Written anew in each round, because the round before has changed the file.
                const std::string source = payload("/media/t11/emergency.bin", image);
                progress::FakeDownloadStatusTracker status("cpuplus::emergency");
                tamperWith(source, how, other, whileRunning, status);
                const std::string error = errorOf(
                    [&] { m_Unit.flash(source, std::to_string(offset), record(image, type), status); });
                const std::string flashed = flashBytes(offset, length);
                // Two kinds of change do no harm: bytes behind the signed length are not read, and
                // a file that is replaced by renaming while the task runs stays readable for the
                // one who has the old file open.
                if (how == Tampering::Tail || (how == Tampering::Renamed && whileRunning))
                {
                    EXPECT_EQ("", error);
                    EXPECT_TRUE(flashed == image);
                    continue;
                }
                EXPECT_EQ("Checksum Error", error);
                std::size_t unchecked = 0;
                for (std::size_t i = 0; i < flashed.size(); ++i)
                {
                    // Counts the bytes that are neither those of the image nor erased. Where the
                    // image has 0x41 the other one has 0x1B: finding 0x1B counts, finding 0xff
                    // does not, since a failed task may leave the area erased or partly written.
                    unchecked += flashed[i] != image[i] && flashed[i] != '\xff' ? 1 : 0;
                }
                EXPECT_EQ(0u, unchecked);
            }
        }
    }
    std::filesystem::remove(FlashDriverAdapter::DEFAULT_IMAGE_PATH);
}

// The archive's bytes are unpacked only once they passed the check: a tail after them is never
// read, and a change after the check fails the task before a changed byte is unpacked.
TEST_F(LocalDeviceTaskTest, onlyCheckedBytesOfAnArchiveAreUnpacked)
{
    // Large enough to bring the archive over the reader's window of 4194304 bytes, so that parts
    // of it have to be read again after the check.
    const std::string big(4194304 + 100000, 'S');
    payload("/media/t12/signed/small.txt", "signed small");
    payload("/media/t12/signed/big.bin", big);
    // As long as "signed small", and the other big.bin has the size of the first. The two archives
    // therefore agree in size and layout and differ only in content.
    payload("/media/t12/other/small.txt", "EVILED small");
    payload("/media/t12/other/big.bin", std::string(big.size(), 'E'));
    for (const char* tree : {"signed", "other"})
    {
        TestFiles::run("tar", {"-cf", std::string("/media/t12/") + tree + ".tar", "--format=ustar", "-C",
                               std::string("/media/t12/") + tree, "small.txt", "big.bin"});
    }
    const std::string archive = TestFiles::read("/media/t12/signed.tar");
    const std::string other = TestFiles::read("/media/t12/other.tar");
    ASSERT_EQ(archive.size(), other.size());
    const std::map<std::string, std::string> signedFiles = {{"small.txt", "signed small"}, {"big.bin", big}};
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        for (const bool whileRunning : {false, true})
        {
            for (const Tampering how : orv::test::ALL_TAMPERINGS)
            {
                SCOPED_TRACE(std::string(type) + ", " + caseName(how, whileRunning));
                // Files from a round that succeeded would otherwise be taken for files unpacked by
                // one that has to fail.
                TestFiles::run("rm", {"-rf", "/orv/t12"});
                const std::string source = payload("/media/t12/x.tar", archive);
                progress::FakeDownloadStatusTracker status("cpuplus::archive");
                tamperWith(source, how, other, whileRunning, status);
                const std::string error = errorOf(
                    [&] { m_Unit.fileExtract(source, "/orv/t12", record(archive, type), status, false); });
                // The same two harmless cases as for the flash image: an added tail, and a renamed
                // file once the task has the old one open.
                const bool intact = how == Tampering::Tail || (how == Tampering::Renamed && whileRunning);
                EXPECT_EQ(intact ? "" : "Checksum Error", error);
                for (const auto& file : signedFiles)
                {
                    const std::string path = "/orv/t12/" + file.first;
                    const std::string unpacked = std::filesystem::exists(path) ? TestFiles::read(path) : "";
                    if (intact)
                    {
                        EXPECT_TRUE(unpacked == file.second) << path;
                    }
                    else
                    {
                        // Neither file may be there, not even small.txt, which comes first in the
                        // archive: the targets appear only when the whole archive has passed.
                        EXPECT_FALSE(std::filesystem::exists(path)) << path;
                    }
                }
            }
        }
    }
}

// The boot-animation worker may ask for the layout while the update thread does: one layout.
TEST(LocalDeviceTest, flashLayoutIsMadeOnceForConcurrentCallers)
{
    // Without an image file there would be no layout to share, so an erased flash is laid out
    // first.
    TestFiles::write(FlashDriverAdapter::DEFAULT_IMAGE_PATH, std::string(0x1000000, '\xff'));
    // A race shows up by chance only, so it is tried three times, each time with a device that has
    // no layout yet.
    for (int round = 0; round < 3; ++round)
    {
        LocalDevice cpuplus("cpuplus");
        // The future is declared after the device and is destroyed before it, which waits for the
        // thread; the thread can never use a device that is gone.
        auto other = std::async(std::launch::async, [&cpuplus] { return cpuplus.getFlashLayout(); });
        device::FlashLayout* const pMine = cpuplus.getFlashLayout();
        EXPECT_NE(nullptr, pMine);
        // Both callers must get the same address; a second layout would have another one.
        EXPECT_EQ(pMine, other.get());
    }
    // An erased flash has no boot loader version: the image is still listed, with version 0.
    LogCapture capture;
    // The device is a temporary and gone after this line, but the identifiers are held by value
    // and stay valid.
    const std::vector<ModuleIdentifier> versions = LocalDevice("cpuplus").getCurrentSwVersions();
    // An assertion, because the next checks read the first element.
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ("cpuboot", versions[0].getModuleName());
    EXPECT_EQ(0u, versions[0].getVersion());
    EXPECT_EQ("Reading version of flash image \"cpuboot\" failed: magic \"$HDR\" not found in i.MX6 boot "
              "loader image",
              logged(capture, 5, "Reading version of flash image"));
    std::filesystem::remove(FlashDriverAdapter::DEFAULT_IMAGE_PATH);
}

} // namespace
