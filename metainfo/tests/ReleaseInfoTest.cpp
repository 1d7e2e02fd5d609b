#include "metainfo/ReleaseInfo.h"

#include <gtest/gtest.h>

using orv::velmora::system::swdownload::metainfo::ReleaseInfo;

namespace
{

TEST(ReleaseInfoTest, defaultRecordIsEmptyAndNotValidlySigned)
{
    const ReleaseInfo info;
    EXPECT_EQ(0, info.getMedium());
    EXPECT_EQ("", info.getMediumPath());
    EXPECT_EQ("", info.getFullPath());
    EXPECT_EQ("", info.getReleaseName());
    EXPECT_EQ("", info.getMainUnitVersion());
    EXPECT_EQ("", info.getBuildNumber());
    EXPECT_FALSE(info.hasValidSignature());
}

TEST(ReleaseInfoTest, validSignatureCanOnlyBeLowered)
{
    const struct
    {
        bool initial;
        std::vector<bool> calls;
        bool expected;
    } cases[] = {
        {true, {}, true},       {true, {true}, true}, {true, {false}, false}, {true, {false, true}, false},
        {false, {true}, false},
    };
    for (const auto& c : cases)
    {
        ReleaseInfo info = c.initial ? ReleaseInfo(3, "/media/sd0") : ReleaseInfo();
        for (bool valid : c.calls)
        {
            info.setValidSignature(valid);
        }
        EXPECT_EQ(c.expected, info.hasValidSignature());
    }
}

TEST(ReleaseInfoTest, paths)
{
    const struct
    {
        const char* mediumPath;
        std::vector<const char*> pieces;
        const char* fullPath;
        const char* metaInfoPath;
    } cases[] = {
        {"/a", {"/2"}, "/a/2", "/a/2/metainfo2.txt"},
        {"/a", {}, "/a", "/a/metainfo2.txt"},
        {"/a", {"/1", "/x"}, "/a/1/x", "/a/1/x/metainfo2.txt"},
        {"/a", {"b"}, "/ab", "/ab/metainfo2.txt"},
    };
    for (const auto& c : cases)
    {
        ReleaseInfo info(1, c.mediumPath);
        for (const char* piece : c.pieces)
        {
            info.appendRelativePath(piece);
        }
        EXPECT_EQ(c.fullPath, info.getFullPath());
        EXPECT_EQ(c.metaInfoPath, info.getMetaInfoFilePath());
    }
}

TEST(ReleaseInfoTest, mediumPathCanBeReplacedKeepingTheRelativePath)
{
    ReleaseInfo info(2, "/media/usb0");
    info.appendRelativePath("/3");
    info.setMediumPath("/media/usb1");
    EXPECT_EQ(2, info.getMedium());
    EXPECT_EQ("/media/usb1", info.getMediumPath());
    EXPECT_EQ("/media/usb1/3", info.getFullPath());
}

} // namespace
