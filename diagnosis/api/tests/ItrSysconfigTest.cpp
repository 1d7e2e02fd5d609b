/*
 * Checks the two outward forms of the ItrSysconfig record, tab-separated text and bus bytes, and
 * how one record is merged into another. Both the bus form and the merge hang on the present mask:
 * setting a text marks it as carried, and the record is complete once both texts are marked. The
 * tests share no state and build their records afresh.
 */
#include "diagnosis/api/ItrSysconfig.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

using orv::common::ipc::RpcBuffer;
using orv::velmora::system::itr::ItrGeneral;
using orv::velmora::system::itr::ItrSysconfig;

TEST(ItrSysconfigTest, TextForms)
{
    std::ostringstream out;
    out << ItrSysconfig();
    EXPECT_EQ("0\t0\t(empty)\t(empty)", out.str());
    std::ostringstream general;
    general << ItrGeneral(3, 4);
    EXPECT_EQ("3\t4", general.str());

    // Extraction splits at white space, so each text here is a single word.
    std::istringstream in("7 8 summary details");
    ItrSysconfig read;
    in >> read;
    EXPECT_EQ(7u, read.getValue1());
    EXPECT_EQ(8u, read.getValue2());
    EXPECT_EQ("summary", read.getSummary());
    EXPECT_EQ("details", read.getDetails());
    EXPECT_FALSE(read.isValue2Zero());
    read.clearValue2();
    EXPECT_TRUE(read.isValue2Zero());
}

TEST(ItrSysconfigTest, BusFormCarriesBothTextsAndOnlyTheKnownMaskBits)
{
    ItrSysconfig record;
    // Setting the summary puts 1 into the mask, the third int. The missing details still go out,
    // as an empty string, so the layout stays fixed.
    record.setSummary("errors: SW incompatible");
    EXPECT_FALSE(record.isComplete());
    RpcBuffer buffer;
    buffer << record;
    RpcBuffer expected;
    expected.storeInt(0);
    expected.storeInt(0);
    expected.storeInt(1);
    expected.storeString("errors: SW incompatible");
    expected.storeString("");
    ASSERT_EQ(expected.getSize(), buffer.getSize());
    EXPECT_EQ(0, std::memcmp(expected.getData(), buffer.getData(), buffer.getSize()));

    RpcBuffer seven;
    seven.storeInt(1);
    seven.storeInt(2);
    seven.storeInt(7);
    seven.storeString("s");
    seven.storeString("d");
    seven.setPos(0);
    ItrSysconfig back;
    seven >> back;
    // Of 7 = 4 + 2 + 1 the reader keeps 2 + 1, the bits of the two texts.
    EXPECT_EQ(3u, back.getPresentMask());
    EXPECT_TRUE(back.isComplete());
    EXPECT_EQ("d", back.getDetails());
}

TEST(ItrSysconfigTest, MergeTakesOnlyPresentTexts)
{
    ItrSysconfig target(0, 0, "old summary", "old details");
    ItrSysconfig source;
    source.setDetails("new details");
    target.mergeFrom(source);
    EXPECT_EQ("old summary", target.getSummary());
    EXPECT_EQ("new details", target.getDetails());
    ItrSysconfig other;
    target.mergeInto(other);
    EXPECT_TRUE(other.isComplete());
    EXPECT_EQ("old summary", other.getSummary());
    other.clearPresentMask();
    EXPECT_EQ(0u, other.getPresentMask());
    EXPECT_EQ("(empty)", ItrSysconfig::printableString(""));
    EXPECT_EQ("x", ItrSysconfig::printableString("x"));
}
