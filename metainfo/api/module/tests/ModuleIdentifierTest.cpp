/*
 * Checks ModuleIdentifier: the parsing and writing of module keys, equality over all fields, and
 * the RPC and stream forms. The device is the recurring point: those two forms do not carry it, so
 * the tests read into an object with a different device and expect that one to remain. Failed
 * reads must leave every field as it was.
 */
#include "metainfo/api/module/ModuleIdentifier.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <gtest/gtest.h>
#include <sstream>

using orv::common::ipc::RpcBuffer;
using orv::velmora::system::swdownload::device::DeviceIdentifier;
using orv::velmora::system::swdownload::module::ModuleIdentifier;

namespace
{

const DeviceIdentifier CPU("cpuplus", 0);

TEST(ModuleIdentifierTest, parseOfModuleKey)
{
    // Covers both ends of the type range: 8 is kept, while 9 and -1 give 0. Blanks or a plus sign
    // before the digits and letters after them are accepted. In "ifs%1%2" the name ends at the
    // first "%" and the number at the second, which gives type 1.
    const struct
    {
        const char* key;
        const char* name;
        uint32_t type;
    } cases[] = {
        {"ifs%2", "ifs", 2}, {"ifs%8", "ifs", 8},   {"ifs%9", "ifs", 0},  {"ifs%-1", "ifs", 0},
        {"ifs", "ifs", 0},   {"ifs%2x", "ifs", 2},  {"a%b%2", "a", 0},    {"%8", "", 8},
        {"%9", "", 0},       {"%-1", "", 0},        {"%2x", "", 2},       {"ifs% 3", "ifs", 3},
        {"ifs%", "ifs", 0},  {"ifs%+4", "ifs", 4},  {"ifs%-0", "ifs", 0}, {"ifs%4294967298", "ifs", 0},
        {"ifs%0", "ifs", 0}, {"ifs%1%2", "ifs", 1},
    };
    for (const auto& c : cases)
    {
        const ModuleIdentifier id(std::string(c.key), CPU);
        EXPECT_EQ(c.name, id.getModuleName()) << c.key;
        EXPECT_EQ(c.type, id.getModuleType()) << c.key;
        EXPECT_EQ(CPU, id.getDeviceIdentifier()) << c.key;
        // A key holds neither hardware index nor version, so both must start at 0.
        EXPECT_EQ(0, id.getHardwareIndex()) << c.key;
        EXPECT_EQ(0u, id.getVersion()) << c.key;
    }
}

TEST(ModuleIdentifierTest, moduleKeyText)
{
    EXPECT_EQ("ifs%2", ModuleIdentifier("ifs", CPU, 2).toString());
    // The separator and type are written even for an empty name and type 0, unlike the device
    // text, which leaves out index 0.
    EXPECT_EQ("%0", ModuleIdentifier("", CPU, 0).toString());
    const ModuleIdentifier parsed(ModuleIdentifier("PreScript", CPU, 7).toString(), CPU);
    EXPECT_EQ(ModuleIdentifier("PreScript", CPU, 7), parsed);
}

TEST(ModuleIdentifierTest, equalityTakesEveryField)
{
    // Each row below differs from this one in a single field, counting the device's name and index
    // separately, so a field missing from operator== makes its own row fail.
    const ModuleIdentifier base("ifs", DeviceIdentifier("most", 1), 2, 70, 1);
    const ModuleIdentifier others[] = {
        {"ifs", DeviceIdentifier("most", 2), 2, 70, 1}, {"IFS", DeviceIdentifier("most", 1), 2, 70, 1},
        {"ifs", DeviceIdentifier("most", 1), 3, 70, 1}, {"ifs", DeviceIdentifier("most", 1), 2, 71, 1},
        {"ifs", DeviceIdentifier("most", 1), 2, 70, 2}, {"ifs", DeviceIdentifier("Most", 1), 2, 70, 1},
    };
    for (const auto& other : others)
    {
        EXPECT_FALSE(base == other) << other.toString() << " " << other.getDeviceIdentifier().toString();
        EXPECT_TRUE(base != other) << other.toString();
    }
    const ModuleIdentifier copy = base;
    EXPECT_TRUE(base == copy);
    EXPECT_FALSE(base != copy);
}

TEST(ModuleIdentifierTest, rpcRoundTripKeepsTheReadersDevice)
{
    // The second row takes the largest hardware index and version. 4294967295 passes through the
    // buffer as a signed int and must come back unchanged. Blanks in a name are allowed here,
    // though not in the stream form.
    const ModuleIdentifier ids[] = {
        {"ifs", CPU, 3, 70, 1},
        {"", CPU, 255, 4294967295u, 8},
        {"name with blanks", CPU, 0, 0, 0},
    };
    RpcBuffer buffer;
    for (const auto& id : ids)
    {
        buffer << id;
    }
    buffer.setPos(0);
    const DeviceIdentifier other("most", 4);
    for (const auto& id : ids)
    {
        ModuleIdentifier read("x", other, 0);
        buffer >> read;
        // The expected value combines the sent fields with the reader's own device, "most#4", not
        // the sender's.
        EXPECT_EQ(ModuleIdentifier(id.getModuleName(), other, id.getHardwareIndex(), id.getVersion(),
                                   id.getModuleType()),
                  read)
            << id.toString();
    }
    EXPECT_EQ(0u, buffer.getRemainingReadSize());
}

TEST(ModuleIdentifierTest, rpcReadOfTruncatedBufferThrowsAndKeepsTheIdentity)
{
    RpcBuffer buffer;
    // Name, hardware index and version are present and only the type is missing, so the read
    // throws at the last value. A reader that set fields as it went would already have changed
    // three of them.
    buffer.storeString("ifs");
    buffer.storeInt(3);
    buffer.storeInt(70);
    buffer.setPos(0);
    ModuleIdentifier id("old", CPU, 9, 5, 2);
    EXPECT_ANY_THROW(buffer >> id);
    EXPECT_EQ(ModuleIdentifier("old", CPU, 9, 5, 2), id);
}

TEST(ModuleIdentifierTest, streamRoundTripKeepsTheReadersDevice)
{
    std::stringstream stream;
    stream << ModuleIdentifier("ifs", CPU, 3, 70, 1);
    // Fixes the order of the fields and shows that the sender's device is not written.
    EXPECT_EQ("ifs 3 70 1 ", stream.str());
    const DeviceIdentifier other("most", 4);
    ModuleIdentifier read("x", other, 0);
    stream >> read;
    ASSERT_FALSE(stream.fail());
    EXPECT_EQ(ModuleIdentifier("ifs", other, 3, 70, 1), read);
}

TEST(ModuleIdentifierTest, streamReadOfBadNumbers)
{
    // Only the hardware index tolerates a number that is too large: 300 gives 0 and the read
    // succeeds. The version 4294967296 is one more than 32 bits can hold and must fail, as must
    // negative numbers and letters.
    const struct
    {
        const char* text;
        bool fails;
        unsigned hardwareIndex;
    } cases[] = {
        {"ifs 300 70 1 ", false, 0}, {"ifs 3 -70 1 ", true, 9}, {"ifs 3 4294967296 1 ", true, 9},
        {"ifs 3 70 x ", true, 9},    {"ifs -3 70 1 ", true, 9},
    };
    for (const auto& c : cases)
    {
        std::istringstream in(c.text);
        // The old values differ from those in the texts, so a field that was changed by mistake
        // shows up.
        ModuleIdentifier id("old", CPU, 9, 5, 2);
        in >> id;
        EXPECT_EQ(c.fails, in.fail()) << c.text;
        EXPECT_EQ(c.hardwareIndex, id.getHardwareIndex()) << c.text;
        if (c.fails)
        {
            // Compares the whole identity, because a failure at the last number, as in "ifs 3 70
            // x", must also undo nothing and leave the earlier fields untouched.
            EXPECT_EQ(ModuleIdentifier("old", CPU, 9, 5, 2), id) << c.text;
        }
    }
}

} // namespace
