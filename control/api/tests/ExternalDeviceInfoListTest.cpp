/*
 * Exercises the table of external devices that is kept as a text file: records are added, written
 * by store() and parsed back by read() or the path constructor. Fields are separated by white
 * space, which decides what may be stored and where a damaged file stops the reader. store() also
 * takes the unit's hardware handle and holds back a table that lacks the CAN display on a unit
 * that has one.
 */
#include "control/api/ExternalDeviceInfoList.h"

#include "foundation/FileFactory.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/testsupport/HardwareFacts.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using device::ExternalDeviceInfo;
using device::ExternalDeviceInfoList;
using module::ModuleIdentifier;
using orv::common::logging::LogCapture;
using orv::common::utils::FileFactory;
using orv::test::TemporaryDirectory;
using orv::velmora::common::test::HardwareFacts;

// Board variant 0 has a display unit on CAN (coding bit 0x8), variant 1 has none.
const HardwareFacts& withCanDisplay()
{
    static const HardwareFacts facts(0, 0, 0);
    return facts;
}

const HardwareFacts& withoutCanDisplay()
{
    static const HardwareFacts facts(1, 0, 0);
    return facts;
}

// The id may carry an index: most#3 equals DeviceIdentifier("most", 3), while plain most is a
// different device.
ExternalDeviceInfo most(const std::string& id, std::vector<ModuleIdentifier> modules)
{
    return ExternalDeviceInfo(DeviceIdentifier(id), device::BUS_KIND_MOST, modules);
}

// Takes the fields in the order of the file, where fw 2 0 300 is name, type, hardware index and
// version; the constructor wants the type last.
ModuleIdentifier moduleOf(const std::string& device, const std::string& name, uint32_t type,
                          uint8_t hardwareIndex, uint32_t version)
{
    return ModuleIdentifier(name, DeviceIdentifier(device), hardwareIndex, version, type);
}

TEST(ExternalDeviceInfoListTest, storesOneLinePerRecordAndReadsItBack)
{
    // Without these two facts the store() results further on would prove nothing about the display
    // rule.
    ASSERT_TRUE(withCanDisplay().getHandle().hasFeature(0x8));
    ASSERT_FALSE(withoutCanDisplay().getHandle().hasFeature(0x8));
    const TemporaryDirectory dir;
    const std::string path = dir.file("DeviceTable.txt");

    ExternalDeviceInfoList table;
    table.add(ExternalDeviceInfo(DeviceIdentifier("abt"), device::BUS_KIND_CAN_DISPLAY, {}));
    table.add(
        most("most#3", {moduleOf("most#3", "fw", 2, 0, 300), moduleOf("most#3", "cfg", 3, 1, 4294967295u)}));
    table.add(ExternalDeviceInfo(DeviceIdentifier("none"), device::BUS_KIND_NONE, {}));
    table.add(most("most#3", {}));
    ASSERT_EQ(3u, table.size()) << "bus kind none is not taken, a second record of an identifier is";
    EXPECT_EQ(device::BUS_KIND_CAN_DISPLAY, table.find(DeviceIdentifier("abt"))->getBusKind());
    EXPECT_EQ(2u, table.find(DeviceIdentifier("most", 3))->getModules().size()) << "the first record";
    EXPECT_EQ(table.end(), table.find(DeviceIdentifier("most")));

    LogCapture capture;
    ASSERT_TRUE(table.store(path, withCanDisplay().getHandle()));
    // A record is identifier, bus kind and module count, then four fields per module. The version
    // 4294967295 is the largest that fits 32 bits.
    EXPECT_EQ("abt 1 0\nmost#3 3 2 fw 2 0 300 cfg 3 1 4294967295\nmost#3 3 0\n",
              TemporaryDirectory::read(path));
    EXPECT_TRUE(capture->contains("Device list updated"));

    const ExternalDeviceInfoList reread(path);
    ASSERT_EQ(3u, reread.size());
    auto stored = table.begin();
    for (const ExternalDeviceInfo& info : reread)
    {
        EXPECT_EQ(*stored++, info);
    }
}

// With a display unit fitted, a table without its record is not written and the old file stays.
// Once abt has been added the same call succeeds, and the lines follow the order of adding, not of
// names.
TEST(ExternalDeviceInfoListTest, aUnitWithACanDisplayStoresNoTableWithoutIt)
{
    const TemporaryDirectory dir;
    const std::string path = dir.write("DeviceTable.txt", "old 3 0\n");
    ExternalDeviceInfoList table;
    table.add(most("most", {}));

    LogCapture capture;
    EXPECT_FALSE(table.store(path, withCanDisplay().getHandle()));
    EXPECT_TRUE(capture->contains("No ABT registered, postponing device list update"));
    EXPECT_EQ("old 3 0\n", TemporaryDirectory::read(path));

    table.add(ExternalDeviceInfo(DeviceIdentifier("abt"), device::BUS_KIND_CAN_DISPLAY, {}));
    EXPECT_TRUE(table.store(path, withCanDisplay().getHandle()));
    EXPECT_EQ("most 3 0\nabt 1 0\n", TemporaryDirectory::read(path));

    EXPECT_TRUE(ExternalDeviceInfoList().store(path, withoutCanDisplay().getHandle()));
    EXPECT_EQ("", TemporaryDirectory::read(path));

    EXPECT_FALSE(table.store("", withoutCanDisplay().getHandle()));
    EXPECT_TRUE(capture->contains("ExternalDeviceInfoList::store(): File path is empty!"));
}

TEST(ExternalDeviceInfoListTest, aTableThatCannotBeWrittenAnswersFalseAndLeavesTheOldFileWhole)
{
    const TemporaryDirectory dir;
    const std::string path = dir.write("DeviceTable.txt", "most 3 0\n");
    ExternalDeviceInfoList table;
    table.add(most("most#1", {moduleOf("most#1", "fw", 2, 0, 7)}));

    // A failure at any of the three steps leaves the old line in place, so the new content must
    // not reach the path before the rename has succeeded.
    for (const FileFactory::FaultPoint point :
         {FileFactory::FAULT_FLUSH, FileFactory::FAULT_SYNC, FileFactory::FAULT_RENAME})
    {
        // A lambda without captures can still read a static, so the point under test is handed to
        // the hook through this variable.
        static FileFactory::FaultPoint s_Point;
        s_Point = point;
        FileFactory::setFaultHook([](FileFactory::FaultPoint at, const std::string&)
                                  { return at == s_Point; });
        EXPECT_FALSE(table.store(path, withoutCanDisplay().getHandle())) << point;
        // The hook is shared by the process; left set, it would also fail later writes at this
        // point.
        FileFactory::setFaultHook(nullptr);
        EXPECT_EQ("most 3 0\n", TemporaryDirectory::read(path)) << point;
    }
    EXPECT_FALSE(table.store(dir.file("missing/DeviceTable.txt"), withoutCanDisplay().getHandle()));
}

// A blank in a name would shift the fields behind it when the file is read. The whole record is
// dropped, even when just a module name has the blank, and store() still answers true for the
// rest.
TEST(ExternalDeviceInfoListTest, aNameWithWhiteSpaceIsLeftOutOfTheFile)
{
    const TemporaryDirectory dir;
    const std::string path = dir.file("DeviceTable.txt");
    ExternalDeviceInfoList table;
    table.add(most("my most", {}));
    table.add(most("most", {moduleOf("most", "f w", 2, 0, 1)}));
    table.add(most("most#2", {}));
    LogCapture capture;
    EXPECT_TRUE(table.store(path, withoutCanDisplay().getHandle()));
    EXPECT_EQ("most#2 3 0\n", TemporaryDirectory::read(path));
    EXPECT_TRUE(capture->contains("device my most has a name with white space"));
}

// Records before the damage are kept and those behind it are lost, so c is not read after the bad
// b. Bus kind 0 is different: the record is skipped and reading goes on. In the index row 257 is
// 256 + 1 and leaves 1 in 8 bits; 4294967296 is one more than 32 bits hold. With a count of
// 4000000000 the input ends first, and the unfinished record is dropped.
TEST(ExternalDeviceInfoListTest, theReaderTakesRecordsUntilTheFirstDamagedOne)
{
    const struct
    {
        const char* name;
        const char* file;
        std::vector<ExternalDeviceInfo> records;
    } cases[] = {
        {"line breaks mean nothing: a short line takes the next line's fields",
         "a 3 2 x 2 0 1\ny 3 0 2\nb 3 0\n",
         {most("a", {moduleOf("a", "x", 2, 0, 1), moduleOf("a", "y", 3, 0, 2)}), most("b", {})}},
        {"a field that is not a number ends the reading", "a 3 0\nb 3 x\nc 3 0\n", {most("a", {})}},
        {"a negative number is no number", "a 3 0\nb -3 0\n", {most("a", {})}},
        {"a record cut short by the end is dropped", "a 3 0\nb 3 1 fw 2 0", {most("a", {})}},
        {"the last record needs its line feed", "a 3 0", {}},
        {"records of bus kind none are dropped",
         "a 0 0\nb 1 0\n",
         {ExternalDeviceInfo(DeviceIdentifier("b"), 1, {})}},
        {"the hardware index keeps its low 8 bits",
         "a 3 1 fw 2 257 9\n",
         {most("a", {moduleOf("a", "fw", 2, 1, 9)})}},
        {"a version above 32 bits is no number", "a 3 1 fw 2 0 4294967296\n", {}},
        {"a huge module count reads what is there", "a 3 4000000000 fw 2 0 9\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases)
    {
        std::istringstream in(c.file);
        ExternalDeviceInfoList table;
        table.read(in);
        ASSERT_EQ(c.records.size(), table.size()) << c.name;
        auto expected = c.records.begin();
        for (const ExternalDeviceInfo& info : table)
        {
            EXPECT_EQ(*expected++, info) << c.name;
        }
    }
    EXPECT_EQ(0u, ExternalDeviceInfoList("").size());
    EXPECT_EQ(0u, ExternalDeviceInfoList("/nonexistent/DeviceTable.txt").size());
}

TEST(ExternalDeviceInfoListTest, recordsAreEqualWhateverTheOrderOfTheirModules)
{
    const ModuleIdentifier fw = moduleOf("m", "fw", 2, 0, 1);
    const ModuleIdentifier cfg = moduleOf("m", "cfg", 3, 0, 1);
    EXPECT_EQ(most("m", {fw, cfg}), most("m", {cfg, fw}));
    EXPECT_NE(most("m", {fw, cfg}), most("m", {fw}));
    EXPECT_NE(most("m", {fw}), most("m", {moduleOf("m", "fw", 2, 0, 2)}));
    EXPECT_NE(most("m", {}), ExternalDeviceInfo(DeviceIdentifier("m"), 1, {}));
    EXPECT_NE(most("m", {}), most("m#1", {}));
    EXPECT_EQ(most("m", {fw, fw}), most("m", {fw, cfg})) << "how often a module occurs is not checked";
    // A default record has bus kind 0, the kind none that add() does not take.
    const ExternalDeviceInfo unknown;
    EXPECT_EQ(DeviceIdentifier("unknown"), unknown.getIdentifier());
    EXPECT_EQ(0u, unknown.getBusKind());
}

} // namespace
