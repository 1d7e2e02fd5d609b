/*
 * Checks ReleaseInfo, the record of one release: its paths, its signature flag, and its storage as
 * a numbered section of an ini file. The storage tests write records with writeToIni, read them
 * back with readFromIni and compare them getter by getter. fullRecord and expectSameRecord serve
 * these tests, and the last test takes a whole sequence through a real file.
 */
#include "metainfo/ReleaseInfo.h"

#include "foundation/ini/IniFile.h"
#include "foundation/ini/IniWriter.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <gtest/gtest.h>

using orv::common::ini::IniFile;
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

// The setter can take validity away but not give it. A record made with a medium starts as valid,
// and after false a later true has no effect. A default record starts as not valid and stays so.
// Reading a stored section is different: it can make a default record valid, as sectionRoundTrip
// relies on.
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

// Pieces are joined as they are, without adding a separator, so the caller supplies the leading
// slash: "/a" with "b" gives "/ab". Only the name of the description gets its own slash.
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

// The two paths are kept apart and joined on request, so a medium mounted elsewhere needs no new
// relative path.
TEST(ReleaseInfoTest, mediumPathCanBeReplacedKeepingTheRelativePath)
{
    ReleaseInfo info(2, "/media/usb0");
    info.appendRelativePath("/3");
    info.setMediumPath("/media/usb1");
    EXPECT_EQ(2, info.getMedium());
    EXPECT_EQ("/media/usb1", info.getMediumPath());
    EXPECT_EQ("/media/usb1/3", info.getFullPath());
}

// Derives the texts from the name and the medium path from the number, so that mixed-up fields
// show. For 7 and "R1" the record has /media/sd7, /R1, "MU R1" and "BR1". Passing true leaves the
// flag as the constructor set it.
ReleaseInfo fullRecord(int32_t medium, const std::string& name, bool validSignature)
{
    ReleaseInfo info(medium, "/media/sd" + std::to_string(medium));
    info.appendRelativePath("/" + name);
    info.setReleaseData(name, "MU " + name, "B" + name);
    info.setValidSignature(validSignature);
    return info;
}

// The relative path is compared through the full path: with equal medium paths, a difference there
// can only come from the relative part.
void expectSameRecord(const ReleaseInfo& expected, const ReleaseInfo& actual)
{
    EXPECT_EQ(expected.getMedium(), actual.getMedium());
    EXPECT_EQ(expected.getMediumPath(), actual.getMediumPath());
    EXPECT_EQ(expected.getFullPath(), actual.getFullPath());
    EXPECT_EQ(expected.getReleaseName(), actual.getReleaseName());
    EXPECT_EQ(expected.getMainUnitVersion(), actual.getMainUnitVersion());
    EXPECT_EQ(expected.getBuildNumber(), actual.getBuildNumber());
    EXPECT_EQ(expected.hasValidSignature(), actual.hasValidSignature());
}

// Joins the keys in the order the section holds them, so a comparison covers order as well as
// content.
std::string keysOf(IniFile& ini, const std::string& section)
{
    std::string text;
    for (const auto& key : ini.getSection(section))
    {
        text += key.getName() + "=" + key.getValue() + ";";
    }
    return text;
}

TEST(ReleaseInfoTest, sectionHoldsTheSevenKeysInOrder)
{
    IniFile ini("", false);
    fullRecord(7, "R1", true).writeToIni(ini, 3);
    EXPECT_EQ(
        "Medium=7;MediumPath=/media/sd7;RelPath=/R1;ReleaseName=R1;MainUnitVersion=MU R1;BuildNumber=BR1;"
        "ValidSignature=true;",
        keysOf(ini, "ReleaseSeq3"));
}

TEST(ReleaseInfoTest, sectionRoundTrip)
{
    const ReleaseInfo records[] = {
        fullRecord(7, "R1", true),
        fullRecord(0, "R2", false),
        // The medium goes out as its 32 bits unsigned and comes back the same.
        fullRecord(-1, "R3", true),
        ReleaseInfo(),
    };
    for (const ReleaseInfo& record : records)
    {
        IniFile ini("", false);
        record.writeToIni(ini, 3);
        ReleaseInfo read;
        ASSERT_TRUE(read.readFromIni(ini, 3));
        expectSameRecord(record, read);
    }
}

// The old record differs from the stored one in its fields, so even a partial overwrite would be
// noticed. The last check makes sure that looking for index 4 did not create its section.
TEST(ReleaseInfoTest, readOfMissingSectionLeavesTheRecord)
{
    IniFile ini("", false);
    fullRecord(7, "R1", true).writeToIni(ini, 3);
    ReleaseInfo read = fullRecord(2, "old", false);
    EXPECT_FALSE(read.readFromIni(ini, 4));
    expectSameRecord(fullRecord(2, "old", false), read);
    EXPECT_FALSE(ini.findSection("ReleaseSeq4") != ini.end());
}

// Only the exact text "true" counts as valid; "TRUE", "1" and "yes" do not. The medium is read as
// an unsigned 32 bit number: 4294967295 becomes -1, while 4294967296 is out of range and, like
// "-1", "abc" or an empty text, leaves 0 and a log entry. Keys missing from the section read as
// empty texts.
TEST(ReleaseInfoTest, valuesThatAreNotWrittenReadAsDefaults)
{
    const struct
    {
        const char* medium;
        const char* validSignature;
        int32_t expectedMedium;
        bool expectedValid;
    } cases[] = {
        {"7", "true", 7, true}, {"abc", "true", 0, true},         {"-1", "TRUE", 0, false},
        {"", "1", 0, false},    {"4294967295", "yes", -1, false}, {"4294967296", "", 0, false},
    };
    for (const auto& c : cases)
    {
        IniFile ini("", false);
        ini.addKey("ReleaseSeq0", "Medium", c.medium, "", "");
        ini.addKey("ReleaseSeq0", "ValidSignature", c.validSignature, "", "");
        ReleaseInfo read;
        // Has to exist before the read, whose log entry it collects.
        orv::common::logging::LogCapture capture;
        ASSERT_TRUE(read.readFromIni(ini, 0));
        EXPECT_EQ(c.expectedMedium, read.getMedium()) << c.medium;
        // A medium number that cannot be read is kept out of the record, never silently.
        EXPECT_EQ(c.expectedMedium == 0 && std::string(c.medium) != "0",
                  capture->contains("ReleaseSeq0 has no medium number but '" + std::string(c.medium) + "'"))
            << c.medium;
        EXPECT_EQ(c.expectedValid, read.hasValidSignature()) << c.validSignature;
        EXPECT_EQ("", read.getReleaseName());
        EXPECT_EQ("", read.getFullPath());
    }
}

// The sections are counted because a lookup by name would not reveal a second one of the same
// name. The stored record must still be the first.
TEST(ReleaseInfoTest, secondSectionOfTheSameIndexIsRefusedAndWritesNothing)
{
    IniFile ini("", false);
    fullRecord(7, "R1", true).writeToIni(ini, 0);
    EXPECT_THROW(fullRecord(8, "R2", false).writeToIni(ini, 0),
                 orv::common::errors::InvalidArgumentException);
    EXPECT_EQ(
        1, std::count_if(ini.begin(), ini.end(), [](const auto& s) { return s.getName() == "ReleaseSeq0"; }));
    ReleaseInfo read;
    ASSERT_TRUE(read.readFromIni(ini, 0));
    expectSameRecord(fullRecord(7, "R1", true), read);
}

TEST(ReleaseInfoTest, releaseSequenceSurvivesThePlanFile)
{
    // As a sequence update keeps it: one section per member from index 0, read back until the
    // first index that is missing.
    const std::vector<ReleaseInfo> sequence = {fullRecord(1, "S1", true), fullRecord(1, "S2", false),
                                               fullRecord(2, "S3", true)};
    orv::test::TemporaryDirectory directory;
    const std::string path = directory.file("swdlselection.tmp");
    {
        IniFile ini("", false);
        // An unrelated section ahead of the records must not disturb reading them by index.
        ini.addKey("Common", "Sequence", "true", "", "");
        for (std::size_t i = 0; i < sequence.size(); ++i)
        {
            sequence[i].writeToIni(ini, static_cast<int>(i));
        }
        orv::common::ini::IniWriter writer(path, orv::common::ini::IniSyntax());
        ini.write(writer);
    }
    const IniFile stored(path, false);
    std::vector<ReleaseInfo> read;
    // The file holds no member count, so the loop ends at the first index without a section, here
    // 3. The indexes must therefore run from 0 without a gap, or the members behind the gap would
    // be lost.
    for (int index = 0;; ++index)
    {
        ReleaseInfo info;
        if (!info.readFromIni(stored, index))
        {
            break;
        }
        read.push_back(info);
    }
    ASSERT_EQ(sequence.size(), read.size());
    for (std::size_t i = 0; i < sequence.size(); ++i)
    {
        expectSameRecord(sequence[i], read[i]);
    }
}

} // namespace
