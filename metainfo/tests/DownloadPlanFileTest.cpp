/*
 * Checks the text file that stores a download plan, from both the writing and the reading side.
 * Plans built in memory go through writeToFile and are compared byte for byte or field by field
 * after readFromFile, while handwritten files show which values the reader fills in and which it
 * rejects. The reader handles two formats and logs which one it met, so several tests capture the
 * log as well. Failed writes are checked against the bytes of a file written earlier. The tests
 * share the fixture's temporary directory and hardware facts, and build their modules through
 * addModule.
 */
#include "metainfo/DownloadPlan.h"
#include "metainfo/api/MetaInfoError.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/testsupport/HardwareFacts.h"

#include <functional>
#include <gtest/gtest.h>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using module::UpdateTask;
using schedule::DeviceDownloadPlan;
using schedule::DownloadPlan;

namespace
{

// Both sums have 40 hexadecimal digits, the length the reader accepts. readerErrors drops one
// digit from SUM_A to get a refused value, so the length must stay exact.
const std::string SUM_A = "00112233445566778899aabbccddeeff00112233";
const std::string SUM_B = "ffeeddccbbaa99887766554433221100ffeeddcc";

// GoogleTest creates a new fixture object for each test, so the directory is not shared between
// tests and fixed names such as plan.txt cannot clash. Within one test, a second write() under the
// same name replaces the first file.
class DownloadPlanFileTest : public ::testing::Test
{
protected:
    // Returns the path, so that a call can be nested directly in a read of the raw bytes or in
    // readFromFile. An exception from writeToFile passes through to the test.
    std::string write(const DownloadPlan& plan, const std::string& name = "plan.txt")
    {
        const std::string path = m_Directory.file(name);
        plan.writeToFile(path, m_Facts.getHandle());
        return path;
    }

    // Builds the expected start of a file for a plan in which little more than the release name is
    // set, so the other values are the writer's defaults. The text stops after RunId, because what
    // follows depends on the plan: release sections or the bootloader section.
    std::string header(const std::string& releaseName, bool sequence = false,
                       const std::string& stop = "2012-01-01 00:00")
    {
        // Lines end in CRLF and empty values keep the blank after the equals sign; both matter,
        // because goldenBytes compares the whole text. The variant comes from the same handle that
        // write() passes to the writer, so the two agree whatever the handle reports.
        return "[downloadplan]\r\nMajor = 1\r\nMinor = 0\r\nPatch = 0\r\n"
               "[common]\r\nHwVersion = 1\r\nVariant = " +
               m_Facts.getHandle().getVariantId() + "\r\nReleaseName = " + releaseName +
               "\r\nMuVersion = ----\r\nBuildNumber = \r\nStartTime = 2012-01-01 00:00\r\nStopTime = " +
               stop +
               "\r\nCRC = \r\nMedium = 0\r\nMediumPath = \r\nCustomerUpdateMode = false\r\nSequenceUpdate "
               "= " +
               (sequence ? "true" : "false") +
               "\r\nUserDefined = false\r\nUserUpdate = false\r\nSkipSaveTrainName = "
               "false\r\nMaxParallelDevices = 0\r\nRunId = \r\n";
    }

    orv::test::TemporaryDirectory m_Directory;
    orv::velmora::common::test::HardwareFacts m_Facts{1, 0, 0};
};

// Adds a module and creates its device plan on first use, so tests can add modules in any order of
// devices. The returned pointer refers to the module held by the plan: setters and addTask called
// on it afterwards change what writeToFile stores.
ModuleUpdate::Ptr addModule(DownloadPlan& plan, const ModuleIdentifier& identity)
{
    const DeviceIdentifier device = identity.getDeviceIdentifier();
    if (!plan.hasDevicePlan(device))
    {
        plan.addDevicePlan(DeviceDownloadPlan(device));
    }
    // The lookup has to follow the insertion above, since its result is dereferenced without a
    // check for a missing device.
    DeviceDownloadPlan& devicePlan = plan.findDevicePlan(device)->second;
    devicePlan.addModule(ModuleUpdate(identity));
    // The module was handed over as a temporary, so the stored one is looked up again to give the
    // caller something that stays connected to the plan.
    return *devicePlan.findModule(identity);
}

// Pins the exact bytes, including the order of sections and keys. A change in the writer that
// still reads back correctly will fail here, which protects files exchanged with other readers of
// the format.
TEST_F(DownloadPlanFileTest, goldenBytes)
{
    DownloadPlan plan;
    plan.setReleaseName("R1");
    // The last three arguments are hardware index, version and module type: 3, 7 and 2 appear
    // below as HardwareIndex = 3, Version = 7 and the final part of the section name
    // cpuplus\ifs\2. Device index 0 adds no suffix to the device name.
    const ModuleUpdate::Ptr app =
        addModule(plan, ModuleIdentifier("ifs", DeviceIdentifier("cpuplus", 0), 3, 7, 2));
    app->setTargetVersion(9);
    app->setUpdateStatus(1);
    // The destination Default#Application is expected as an empty value in the file, where a #
    // would start a comment. The empty block size argument comes out as 524288, and the first sum
    // is stored as CheckSum, the second as CheckSum1.
    app->addTask(UpdateTask(0, "/media/ifs.bin", "Default#Application",
                            CheckSumData("10", {SUM_A, SUM_B}, "", "1", "8"), 0));
    // The short constructor sets only the module type, here 7, so hardware index and version are
    // written as 0. The untouched status and result show the defaults of a new module, 4 and 1.
    // Device index 2 turns the section name into most#2.
    const ModuleUpdate::Ptr script =
        addModule(plan, ModuleIdentifier("PreScript", DeviceIdentifier("most", 2), 7));
    script->setExclusive(true);
    script->addTask(UpdateTask(8, "pre.sh", "", CheckSumData(), 30));
    // The sequence is written only with the sequence flag.
    plan.setReleaseSequence({metainfo::ReleaseInfo(1, "/media/sd1")});

    // The release sequence set above must leave no trace in this text, because the sequence flag
    // is still false.
    const std::string expected =
        header("R1") +
        "[bootloader]\r\n"
        "[cpuplus\\ifs\\2]\r\nHardwareIndex = 3\r\nVersion = 7\r\nTargetVersion = 9\r\nUpdateStatus = 1\r\n"
        "UpdateResult = 1\r\nNew = false\r\nExclusive = false\r\n"
        "[cpuplus\\ifs\\2\\Task\\1]\r\nType = 0\r\nSource = /media/ifs.bin\r\nDestination = \r\nTimeOut = "
        "0\r\n"
        "FileSize = 10\r\nBlockSize = 524288\r\nCheckType = 1\r\nCheckPoint = 8\r\nCheckSum = " +
        SUM_A + "\r\nCheckSum1 = " + SUM_B +
        "\r\n"
        "[most#2\\PreScript\\7]\r\nHardwareIndex = 0\r\nVersion = 0\r\nTargetVersion = 0\r\nUpdateStatus = "
        "4\r\n"
        "UpdateResult = 1\r\nNew = false\r\nExclusive = true\r\n"
        "[most#2\\PreScript\\7\\Task\\1]\r\nType = 8\r\nSource = pre.sh\r\nDestination = \r\nTimeOut = 30\r\n"
        "FileSize = 0\r\nBlockSize = 524288\r\nCheckType = 2\r\nCheckPoint = 524288\r\n";
    EXPECT_EQ(expected, orv::test::TemporaryDirectory::read(write(plan)));

    // With the flag on, the release sections come directly after RunId, ahead of the bootloader
    // section. Only these two fragments are compared, as the rest was covered above.
    plan.setSequenceUpdate(true);
    const std::string sequenced = orv::test::TemporaryDirectory::read(write(plan));
    EXPECT_NE(std::string::npos, sequenced.find("SequenceUpdate = true\r\nUserDefined"));
    EXPECT_NE(std::string::npos, sequenced.find("RunId = \r\n[ReleaseSeq0]\r\nMedium = 1\r\n"
                                                "MediumPath = /media/sd1\r\n"));
}

// Fills the plan with values that differ from the defaults or sit at the edge of their range, so
// that a field lost on the way through the file shows up as a difference instead of being hidden
// by a matching default.
TEST_F(DownloadPlanFileTest, richPlanReadsBackEqual)
{
    DownloadPlan plan;
    plan.setReleaseName("Release 42");
    plan.setMuVersion("0815");
    plan.setBuildNumber("b-17");
    plan.setCrc("a1b2");
    plan.setMedium(3);
    plan.setMediumPath("/media/usb0");
    plan.setCustomerUpdateMode(true);
    plan.setUserDefined(true);
    plan.setSkipSaveTrainName(true);
    plan.setMaxParallelDevices(-1);
    plan.setSequenceUpdate(true);
    std::vector<metainfo::ReleaseInfo> sequence;
    for (int i = 0; i < 3; ++i)
    {
        metainfo::ReleaseInfo release(i + 1, "/media/sd" + std::to_string(i));
        release.appendRelativePath("/part" + std::to_string(i));
        release.setReleaseData("R" + std::to_string(i), "MU" + std::to_string(i), "B" + std::to_string(i));
        // Only the middle release has an invalid signature, so a reader that ignored the flag or
        // mixed up the entries would be noticed.
        release.setValidSignature(i != 1);
        sequence.push_back(release);
    }
    plan.setReleaseSequence(sequence);
    {
        // The fake clock must be set before each call, because setStartTime and setStopTime take
        // no argument and use the current time. 1394003040 is 2014-03-05 07:04 UTC, and 600
        // seconds later gives 07:14, the two texts expected after reading.
        orv::common::time::FakeClock clock;
        clock.setSystemTime(1394003040);
        plan.setStartTime();
        clock.setSystemTime(1394003040 + 600);
        plan.setStopTime();
    }
    const DeviceIdentifier cpu("cpuplus", 0);
    const DeviceIdentifier most("most", 3);
    // Covers the largest 32-bit version, 0xffffffff, and two devices with several modules. The
    // order matters, as the code below addresses the modules by position.
    std::vector<ModuleUpdate::Ptr> modules = {
        addModule(plan, ModuleIdentifier("boot", cpu, 1, 4, 1)),
        addModule(plan, ModuleIdentifier("ifs", cpu, 255, 0xffffffffu, 2)),
        addModule(plan, ModuleIdentifier("files", cpu, 0, 3, 3)),
        addModule(plan, ModuleIdentifier("fw", most, 2, 5, 2)),
        addModule(plan, ModuleIdentifier("PostScript", most, 8)),
    };
    // The values vary by position so that swapped modules are detected: target versions run from
    // 100 to 104, results are 1, 2, 3, 4, 1, and only module 1 is new and only module 3 exclusive.
    for (size_t i = 0; i < modules.size(); ++i)
    {
        modules[i]->setTargetVersion(static_cast<uint32_t>(100 + i));
        modules[i]->setUpdateStatus(i % 2 == 0 ? 1 : 14);
        modules[i]->setUpdateResult(static_cast<int>(i % 4) + 1);
        modules[i]->setNew(i == 1);
        modules[i]->setExclusive(i == 3);
    }
    modules[0]->addTask(UpdateTask(0, "boot.bin", "Default#Bootloader",
                                   CheckSumData("1048577", {SUM_A, SUM_B}, "524288", "0", "4096"), 0));
    modules[1]->addTask(UpdateTask(0, "ifs.bin", "/dev/fs0p1", CheckSumData("5", {SUM_B}, "", "2", ""), 0));
    // The file size is the largest unsigned 64-bit number, and the two equal sums must both
    // survive. Blanks inside source and destination are allowed, unlike a blank at the end of a
    // value.
    modules[1]->addTask(UpdateTask(1, "a b.txt", "/orv/x y",
                                   CheckSumData("18446744073709551615", {SUM_A, SUM_A}, "7", "1", "9"), 0));
    // Module 3 gets no task on purpose or otherwise remains without one, so an empty task list
    // makes the round trip too.
    modules[2]->addTask(UpdateTask(3, "", "/orv/old", CheckSumData(), 0));
    modules[4]->addTask(UpdateTask(9, "post.sh", "arg", CheckSumData(), 120));

    const DownloadPlan read = DownloadPlan::readFromFile(write(plan));

    EXPECT_EQ("Release 42", read.getReleaseName());
    EXPECT_EQ("0815", read.getMuVersion());
    EXPECT_EQ("b-17", read.getBuildNumber());
    EXPECT_EQ("2014-03-05 07:04", read.getStartTime());
    EXPECT_EQ("2014-03-05 07:14", read.getStopTime());
    EXPECT_EQ("a1b2", read.getCrc());
    EXPECT_EQ(3u, read.getMedium());
    EXPECT_EQ("/media/usb0", read.getMediumPath());
    EXPECT_TRUE(read.isCustomerUpdateMode());
    EXPECT_TRUE(read.isUserDefined());
    EXPECT_FALSE(read.isUserUpdate());
    EXPECT_TRUE(read.isSkipSaveTrainName());
    EXPECT_TRUE(read.isSequenceUpdate());
    EXPECT_EQ(-1, read.getMaxParallelDevices());
    // Without this check, the comparison below would also pass if both run ids were empty.
    EXPECT_FALSE(plan.getRunId().empty());
    EXPECT_EQ(plan.getRunId(), read.getRunId());
    const std::vector<metainfo::ReleaseInfo> readSequence = read.getReleaseSequence();
    ASSERT_EQ(3u, readSequence.size());
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(sequence[i].getMedium(), readSequence[i].getMedium());
        EXPECT_EQ(sequence[i].getFullPath(), readSequence[i].getFullPath());
        EXPECT_EQ(sequence[i].getMediumPath(), readSequence[i].getMediumPath());
        EXPECT_EQ(sequence[i].getReleaseName(), readSequence[i].getReleaseName());
        EXPECT_EQ(sequence[i].getMainUnitVersion(), readSequence[i].getMainUnitVersion());
        EXPECT_EQ(sequence[i].getBuildNumber(), readSequence[i].getBuildNumber());
        EXPECT_EQ(sequence[i].hasValidSignature(), readSequence[i].hasValidSignature());
    }

    // The count is asserted first because the loop advances the iterator of the original plan
    // without testing it for the end. The ASSERT checks on modules and tasks protect the indexed
    // access in the inner loops in the same way.
    ASSERT_EQ(2, read.getDevicePlanCount());
    auto original = plan.devicePlansBegin();
    for (auto device = read.devicePlansBegin(); device != read.devicePlansEnd(); ++device, ++original)
    {
        EXPECT_EQ(original->first, device->first);
        EXPECT_EQ(original->first, device->second.getDeviceIdentifier());
        ASSERT_EQ(original->second.getModuleCount(), device->second.getModuleCount());
        for (int m = 0; m < device->second.getModuleCount(); ++m)
        {
            const ModuleUpdate& want = *original->second.modulesBegin()[m];
            const ModuleUpdate& got = *device->second.modulesBegin()[m];
            SCOPED_TRACE(want.toString());
            // The casts limit the comparison to the identifier part; the update fields are
            // compared one by one below, so a failure names the field.
            EXPECT_EQ(static_cast<const ModuleIdentifier&>(want), static_cast<const ModuleIdentifier&>(got));
            EXPECT_EQ(want.getTargetVersion(), got.getTargetVersion());
            EXPECT_EQ(want.getUpdateStatus(), got.getUpdateStatus());
            EXPECT_EQ(want.getUpdateResult(), got.getUpdateResult());
            EXPECT_EQ(want.isNew(), got.isNew());
            EXPECT_EQ(want.isExclusive(), got.isExclusive());
            const ModuleUpdate::TaskList wantTasks = want.getTasks();
            const ModuleUpdate::TaskList gotTasks = got.getTasks();
            ASSERT_EQ(wantTasks.size(), gotTasks.size());
            for (size_t t = 0; t < wantTasks.size(); ++t)
            {
                EXPECT_EQ(wantTasks[t].getType(), gotTasks[t].getType());
                EXPECT_EQ(wantTasks[t].getSource(), gotTasks[t].getSource());
                // For the boot module this also proves that Default#Bootloader returns after a
                // trip through the file, which cannot hold the # itself.
                EXPECT_EQ(wantTasks[t].getDestination(), gotTasks[t].getDestination());
                EXPECT_EQ(wantTasks[t].getTimeOut(), gotTasks[t].getTimeOut());
                EXPECT_TRUE(wantTasks[t].getCheckSumData() == gotTasks[t].getCheckSumData());
            }
        }
    }
    // Read back and written again, the file is the same.
    const std::string first = orv::test::TemporaryDirectory::read(m_Directory.file("plan.txt"));
    EXPECT_EQ(first, orv::test::TemporaryDirectory::read(write(read, "again.txt")));
}

// In the common section, missing or malformed values do not stop the reader: it falls back to
// defaults. Every case must also be recognised as the new format.
TEST_F(DownloadPlanFileTest, readerDefaults)
{
    const struct
    {
        const char* scenario;
        std::string common;
        std::string rest;
        std::function<void(const DownloadPlan&)> check;
    } cases[] = {
        {"empty values", "MuVersion = \r\nSkipSaveTrainName = false\r\nStartTime = \r\nStopTime = \r\n", "",
         [](const DownloadPlan& p)
         {
             // The file says false here, yet the result is true: an empty MuVersion switches the
             // flag on. The next case has MuVersion = 1, and there the flag follows its own value.
             EXPECT_TRUE(p.isSkipSaveTrainName());
             EXPECT_EQ("", p.getMuVersion());
             EXPECT_EQ("", p.getReleaseName());
             EXPECT_EQ("2012-01-01 00:00", p.getStartTime());
             EXPECT_EQ("2012-01-01 00:30", p.getStopTime());
             EXPECT_EQ(1, p.getMaxParallelDevices());
             EXPECT_EQ(0u, p.getMedium());
         }},
        {"flags only exactly true",
         "MuVersion = 1\r\nCustomerUpdateMode = True\r\nUserDefined = TRUE\r\nUserUpdate = true\r\n"
         "SkipSaveTrainName = 1\r\nMaxParallelDevices = x\r\nMedium = -3\r\n",
         "",
         [](const DownloadPlan& p)
         {
             // Only the exact lower-case text true sets a flag; True, TRUE and 1 all count as
             // false.
             EXPECT_FALSE(p.isCustomerUpdateMode() || p.isUserDefined() || p.isSkipSaveTrainName());
             EXPECT_TRUE(p.isUserUpdate());
             // A malformed number gives 1, the same as a missing one, whereas an explicit 0 is
             // kept, as the next case shows. A negative medium becomes 0.
             EXPECT_EQ(1, p.getMaxParallelDevices());
             EXPECT_EQ(0u, p.getMedium());
         }},
        {"zero parallel devices", "MaxParallelDevices = 0\r\n", "",
         [](const DownloadPlan& p) { EXPECT_EQ(0, p.getMaxParallelDevices()); }},
        {"release sections without the flag", "SequenceUpdate = false\r\n",
         "[ReleaseSeq0]\r\nReleaseName = a\r\n",
         [](const DownloadPlan& p) { EXPECT_TRUE(p.getReleaseSequence().empty()); }},
        {"a gap ends the sequence", "SequenceUpdate = true\r\n",
         "[ReleaseSeq0]\r\nReleaseName = a\r\n[ReleaseSeq1]\r\nReleaseName = "
         "b\r\n[ReleaseSeq3]\r\nReleaseName = d\r\n",
         [](const DownloadPlan& p) { EXPECT_EQ(2u, p.getReleaseSequence().size()); }},
        {"a task section without its module section", "",
         "[cpu\\app\\2\\Task\\1]\r\nType = 1\r\nSource = s\r\nDestination = \r\nTimeOut = 0\r\nFileSize = "
         "1\r\n"
         "[cpu\\boot\\1\\Task\\1]\r\nType = 0\r\nSource = b\r\nTimeOut = 0\r\nFileSize = 1\r\n"
         "[cpu\\del\\5\\Task\\1]\r\nType = 3\r\nTimeOut = 0\r\nFileSize = 0\r\nCheckSum2 = " +
             SUM_A + "\r\n",
         [](const DownloadPlan& p)
         {
             // The task sections alone are enough to create the modules, with device, name and
             // type taken from the section name.
             const DeviceIdentifier cpu("cpu", 0);
             const ModuleUpdate::Ptr app = p.findModuleUpdate(ModuleIdentifier("app", cpu, 2));
             ASSERT_FALSE(app.isNull());
             // Status and result are 0 here, not the 4 and 1 of a module newly built in memory.
             EXPECT_EQ(0, app->getUpdateStatus());
             EXPECT_EQ(0, app->getUpdateResult());
             ASSERT_EQ(1u, app->getTasks().size());
             EXPECT_EQ("Default#Application", app->getDestination());
             EXPECT_EQ(CheckSumData::CheckReadData, app->getTasks()[0].getCheckSumData().getCheckType());
             EXPECT_EQ("Default#Bootloader",
                       p.findModuleUpdate(ModuleIdentifier("boot", cpu, 1))->getDestination());
             const ModuleUpdate::Ptr del = p.findModuleUpdate(ModuleIdentifier("del", cpu, 5));
             EXPECT_EQ("", del->getDestination());
             // Sums are collected from CheckSum upwards, so a lone CheckSum2 is not reached and
             // the task has none. Release sections behave alike: with 0, 1 and 3 present, only two
             // are read.
             EXPECT_EQ(0u, del->getTasks()[0].getCheckSumData().getNumberOfCheckSums());
         }},
        {"other letter case selects the current format", "", "", [](const DownloadPlan&) {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        // The scenario text selects the section header, so the words "letter case" must appear in
        // that one case and in no other.
        const std::string formatSection = std::string(c.scenario).find("letter case") != std::string::npos
                                              ? "[DownloadPlan]\r\n"
                                              : "[downloadplan]\r\n";
        // The capture has to exist before the file is read, and a new one per case keeps a message
        // from an earlier case from satisfying the check.
        orv::common::logging::LogCapture capture;
        const DownloadPlan plan = DownloadPlan::readFromFile(
            m_Directory.write("in.txt", formatSection + "[common]\r\n" + c.common + c.rest));
        c.check(plan);
        EXPECT_TRUE(capture->contains("download plan was serialized using the new format"));
    }
}

// Unlike the common section, malformed numbers in module and task sections abort the read. The
// table also fixes which exception type and message a caller sees.
TEST_F(DownloadPlanFileTest, readerErrors)
{
    // Ends inside the task section, so whatever a case appends becomes a key of that task.
    const std::string module = "[downloadplan]\r\n[cpu\\app\\2]\r\n[cpu\\app\\2\\Task\\1]\r\n";
    const std::string task = "Type = 1\r\nTimeOut = 0\r\nFileSize = 1\r\n";
    const struct
    {
        const char* scenario;
        // Only null or not null counts; the text "f" is not used as a file name.
        const char* file; // nullptr: missing
        std::string content;
        const char* message;
        bool metaInfoError;
    } cases[] = {
        {"missing file", nullptr, "", "failed to parse download plan", false},
        {"empty file", "f", "", "failed to parse download plan", false},
        {"only comments", "f", "# nothing\r\n\r\n", "failed to parse download plan", false},
        {"checksum of 39 digits", "f", module + task + "CheckSum = " + SUM_A.substr(1) + "\r\n",
         "Invalid checksum value", true},
        {"checksum not hexadecimal", "f", module + task + "CheckSum = " + std::string(40, 'g') + "\r\n",
         "utils::asciiHexToBin - invalid value", false},
        {"empty file size", "f", module + "Type = 1\r\nTimeOut = 0\r\n", "Invalid number value", true},
        {"malformed block size", "f", module + task + "BlockSize = big\r\n", "Invalid number value", true},
        {"malformed task type", "f", module + "Type = flash\r\nTimeOut = 0\r\nFileSize = 1\r\n",
         "Invalid number value", true},
        {"missing task type", "f", module + "TimeOut = 0\r\nFileSize = 1\r\n", "Invalid number value", true},
        {"malformed time-out", "f", module + "Type = 8\r\nTimeOut = -5\r\nFileSize = 1\r\n",
         "Invalid number value", true},
        {"malformed module type", "f", "[downloadplan]\r\n[cpu\\app\\x]\r\n", "Invalid number value", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        const std::string path =
            c.file == nullptr ? m_Directory.file("missing.txt") : m_Directory.write("bad.txt", c.content);
        try
        {
            DownloadPlan::readFromFile(path);
            // Reached only when readFromFile returns normally, which is a failure for every case
            // in the table.
            ADD_FAILURE() << "no error";
        }
        catch (const definitions::MetaInfoError& error)
        {
            EXPECT_TRUE(c.metaInfoError);
            EXPECT_STREQ(c.message, error.what());
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_FALSE(c.metaInfoError);
            EXPECT_STREQ(c.message, error.what());
        }
    }
    // Section names are matched without regard to case, so App and app of the same type count as a
    // duplicate and the file is refused.
    EXPECT_THROW(
        DownloadPlan::readFromFile(m_Directory.write("case.txt", "[downloadplan]\r\n[cpu\\App\\2]\r\n"
                                                                 "[cpu\\app\\2]\r\n")),
        orv::common::errors::InvalidArgumentException);
}

// A plan that cannot be represented must be rejected without touching the file already at the
// path. The bytes saved before the loop are the reference for each case.
TEST_F(DownloadPlanFileTest, aPlanTheFileCannotHoldLeavesTheOldFile)
{
    DownloadPlan plan;
    const std::string path = write(plan);
    const std::string before = orv::test::TemporaryDirectory::read(path);
    const struct
    {
        const char* scenario;
        std::function<void(DownloadPlan&)> spoil;
    } cases[] = {
        {"comment mark in a value", [](DownloadPlan& p) { p.setReleaseName("R#1"); }},
        {"blank at the end", [](DownloadPlan& p) { p.setMediumPath("/media/x "); }},
        {"closer in a module name",
         [](DownloadPlan& p) { addModule(p, ModuleIdentifier("a]b", DeviceIdentifier("cpu", 0), 2)); }},
        {"separator in a device name",
         [](DownloadPlan& p) { addModule(p, ModuleIdentifier("a", DeviceIdentifier("cpu\\x", 0), 2)); }},
        // The reader matches names without regard to case: such a file would not read back.
        {"module names differing only in case",
         [](DownloadPlan& p)
         {
             // The plan itself accepts both names as separate modules; the refusal comes from
             // writeToFile.
             addModule(p, ModuleIdentifier("App", DeviceIdentifier("cpu", 0), 2));
             addModule(p, ModuleIdentifier("app", DeviceIdentifier("cpu", 0), 2));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        DownloadPlan spoilt;
        c.spoil(spoilt);
        EXPECT_THROW(spoilt.writeToFile(path, m_Facts.getHandle()),
                     orv::common::errors::InvalidArgumentException);
        EXPECT_EQ(before, orv::test::TemporaryDirectory::read(path));
    }
    // The plan is valid here, so the error comes from the path alone: the writer does not create
    // missing folders.
    EXPECT_THROW(plan.writeToFile(m_Directory.file("no/such/folder/plan.txt"), m_Facts.getHandle()),
                 std::runtime_error);

    // Devices of one name with different indexes keep apart.
    DownloadPlan twins;
    // The index is part of the section name, giving most#1\fw\2 and most#2\fw\2. Different
    // results, 2 and 3, reveal whether one module overwrote the other.
    addModule(twins, ModuleIdentifier("fw", DeviceIdentifier("most", 1), 2))->setUpdateResult(2);
    addModule(twins, ModuleIdentifier("fw", DeviceIdentifier("most", 2), 2))->setUpdateResult(3);
    const DownloadPlan read = DownloadPlan::readFromFile(write(twins));
    EXPECT_EQ(
        2, read.findModuleUpdate(ModuleIdentifier("fw", DeviceIdentifier("most", 1), 2))->getUpdateResult());
    EXPECT_EQ(
        3, read.findModuleUpdate(ModuleIdentifier("fw", DeviceIdentifier("most", 2), 2))->getUpdateResult());
}

// A file without the downloadplan section is read in the old format, where a module is one line of
// name%type = version under its device. This reader is lenient: bad numbers give 0 instead of an
// exception.
TEST_F(DownloadPlanFileTest, oldFormat)
{
    orv::common::logging::LogCapture capture;
    const DownloadPlan plan = DownloadPlan::readFromFile(m_Directory.write(
        "old.txt",
        "[common]\r\nSwVersion = \r\nBuildNumber = 7\r\nEnd = \r\n[bootloader]\r\nboot%1 = 2\r\n"
        "[cpu]\r\ntools%2 = 5\r\ntools%2.state = 3\r\nifs%2 = 6\r\nx.y = 1\r\n[most#3]\r\nfw%9 = x\r\n"));
    EXPECT_TRUE(capture->contains("download plan was serialized using the old format"));
    EXPECT_EQ("Unnamed Release", plan.getReleaseName());
    EXPECT_EQ("?", plan.getMuVersion());
    EXPECT_EQ("7", plan.getBuildNumber());
    EXPECT_EQ("2012-01-01 00:00", plan.getStartTime());
    EXPECT_EQ("", plan.getStopTime());
    EXPECT_EQ(0, plan.getMaxParallelDevices());
    EXPECT_FALSE(plan.isSequenceUpdate());
    // The bootloader section does not become a device, and names are listed without their index,
    // so most#3 appears as most.
    EXPECT_EQ((std::vector<std::string>{"cpu", "most"}), plan.getDeviceNames());

    const DeviceIdentifier cpu("cpu", 0);
    const ModuleUpdate::Ptr tools = plan.findModuleUpdate(ModuleIdentifier("tools", cpu, 2));
    ASSERT_FALSE(tools.isNull());
    EXPECT_EQ(5u, tools->getVersion());
    // The old format has a single version per module, and it serves as both current and target
    // version.
    EXPECT_EQ(5u, tools->getTargetVersion());
    EXPECT_EQ(4, tools->getUpdateStatus());
    // The result comes from the line tools%2.state = 3. The ifs module has no such line and gets
    // 2.
    EXPECT_EQ(3, tools->getUpdateResult());
    EXPECT_EQ(2, plan.findModuleUpdate(ModuleIdentifier("ifs", cpu, 2))->getUpdateResult());
    // The key x.y has no type mark and adds no module, which leaves tools and ifs.
    EXPECT_EQ(2, plan.findDevicePlan(cpu)->second.getModuleCount());
    const ModuleUpdate::Ptr fw =
        plan.findModuleUpdate(ModuleIdentifier("fw", DeviceIdentifier("most", 3), 0));
    ASSERT_FALSE(fw.isNull());
    EXPECT_EQ(0u, fw->getModuleType());
    EXPECT_EQ(0u, fw->getVersion());
}

} // namespace
