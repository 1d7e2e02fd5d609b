// What the stand-in HMI reads: the service's frames, also broken ones, and request
// arguments given as text.
#include "sim/hmi/HmiInterfaces.h"

#include "bus/testsupport/FakeBus.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressListener.h"
#include "hmi/runtime/testsupport/FieldText.h"
#include "hmi/runtime/testsupport/WireBytes.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace orv::velmora::hmi::dsi;
using namespace orv::velmora::hmi::dsi::testsupport;
using orv::communication::testsupport::FakeBus;
using orv::sim::hmi::decodeFrame;

// Takes one real popup frame from the service's own listener class and builds the others by hand,
// then compares the line each one decodes to.
TEST(HmiInterfacesTest, FramesOfTheServiceAreReadAndBrokenOnesReported)
{
    FakeBus& bus = FakeBus::processWide();
    // The fake bus is shared by the whole process, so events left by other tests are cleared
    // before counting.
    bus.clearSent();
    swdlprogress::DSIZuruProgressListener(0).indicatePopUp(3, SharedString(new std::string("a:b")), 0, 5, 6,
                                                           {});
    ASSERT_EQ(1u, bus.sentEvents().size());
    const Bytes popup = bus.sentEvents()[0];

    // The line is the expected beginning only, so a row can leave open the reason that follows
    // "unreadable: ".
    struct Case
    {
        const char* pName;
        Bytes frame;
        std::string line;
    };
    // The hash is printed in decimal: 0x57F18C20 is 1475447840, which does not fit ZuruProgress
    // but is the one ZuruLogging is read with. Likewise 0xFFF is the id 4095 of the exception
    // response.
    const std::vector<Case> cases{
        {"whole", popup, "information ZuruProgress.indicatePopUp(3000): 3, \"a:b\", 0, 5, 6, null"},
        {"cut short", Bytes(popup.begin(), popup.end() - 2),
         "unknown ZuruProgress.indicatePopUp(3000): unreadable: "},
        {"bytes left over", WireBytes::message(0x0204C800, 0x57F18C24, 3).i32(2).i32(1).c8(9).bytes,
         "attribute ZuruProgress.TriggerPanel(3): 2, 1, (1 bytes more)"},
        {"another hash", WireBytes::message(0x0204C800, 0x57F18C20, 3).bytes,
         "unknown ZuruProgress.?(3): hash 1475447840"},
        {"unknown id", WireBytes::message(0x0204A800, 0x57F18C24, 2999).bytes,
         "unknown ZuruDeviceInfo.?(2999):"},
        {"refusal", WireBytes::message(0x0204B800, 0x57F18C20, 0xFFF).i32(8305).c8(0).i32(1004).bytes,
         "exception ZuruLogging.exception(4095): 8305, null, 1004"},
        {"no id", {1, 2}, "unknown ?.?(0): frame of 2 bytes"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        // Searching backwards from position 0 can match only at the start, so 0 means that the
        // line begins with the expected text.
        EXPECT_EQ(0u, decodeFrame(c.frame).line().rfind(c.line, 0)) << decodeFrame(c.frame).line();
    }
}

TEST(HmiInterfacesTest, ArgumentTextsAreReadStrictly)
{
    EXPECT_EQ(-32768, parseValue<short>("-32768"));
    // Written as a subtraction because 9223372036854775808 without its sign does not fit a long
    // long literal.
    EXPECT_EQ(-9223372036854775807LL - 1, parseValue<long long>("-9223372036854775808"));
    // A signed char is read as a number, not as a character.
    EXPECT_EQ(-1, parseValue<signed char>("-1"));
    EXPECT_EQ(1234567890123LL, parseValue<long long>("1234567890123"));
    EXPECT_TRUE(parseValue<bool>("true"));
    EXPECT_TRUE(parseValue<SharedString>(" null ").isNull());
    EXPECT_EQ("a\"b\n", *parseValue<SharedString>("\"a\\\"b\\n\""));
    // Text without quotes is taken as it stands, inner blanks included.
    EXPECT_EQ("two words", *parseValue<SharedString>("two words"));
    EXPECT_EQ((std::vector<int>{1, -2}), *parseValue<IntList>("[1, -2]"));
    EXPECT_EQ(0u, parseValue<IntList>("[]")->size());
    // 70000 and -32769 lie outside the range of short, -32768 to 32767; the others are not exactly
    // one plain decimal number.
    for (const char* pText : {"70000", "-32769", "0x10", "1x", "", "-", "4 5", "+1"})
    {
        EXPECT_THROW(parseValue<short>(pText), std::invalid_argument) << pText;
    }
    EXPECT_THROW(parseValue<bool>("yes"), std::invalid_argument);
    // An opened quote or bracket must be closed; the part read so far is not accepted as a value.
    EXPECT_THROW(parseValue<SharedString>("\"open"), std::invalid_argument);
    EXPECT_THROW(parseValue<IntList>("[1, 2"), std::invalid_argument);
}
