/*
 * Checks how MetaInfoConfiguration turns the metainfo2.txt descriptions on a medium into an error
 * code, a status text and a list of releases. The detection tests write description texts into a
 * temporary medium folder, after withId has put in the variant id that the unit's HardwareFacts
 * report, and then construct the configuration. Detection runs inside that constructor, so the
 * files must be in place and a LogCapture must exist before it; the getters only read the result.
 * The helpers single, multi and SEQUENCE give the three description shapes: one release, a choice
 * of folders, and numbered folders installed in order. Later tests cover links, entries that are
 * no regular files, the limit on what is read, and the static folder queries.
 */
#include "metainfo/MetaInfoConfiguration.h"

#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/testsupport/HardwareFacts.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::logging::LogEvent;
using orv::test::HostileEntry;
using orv::test::TemporaryDirectory;
using orv::velmora::common::test::HardwareFacts;
using orv::velmora::system::swdownload::metainfo::MetaInfoConfiguration;
using orv::velmora::system::swdownload::metainfo::ReleaseInfo;

namespace
{

// The kinds of unit the detection table runs on, named by the region tags they take. Its rows show
// EUROPE taking "Europe", USA "USA", ROA "KR" or "JP" and CHINA "CN"; NO_REGION takes any region,
// but still refuses a description without a Region line.
enum Unit
{
    EUROPE,
    USA,
    ROA,
    CHINA,
    NO_REGION
};

// Builds fresh facts for one table row. The caller owns them and has to keep them while it uses
// the handle or the id taken from them.
std::unique_ptr<HardwareFacts> factsOf(Unit unit)
{
    // There is no default label, so a compiler that checks enum switches can point out a Unit
    // without a case.
    switch (unit)
    {
    case EUROPE:
        return std::make_unique<HardwareFacts>(0, 1, 1);
    case USA:
        return std::make_unique<HardwareFacts>(5, 1, 2);
    case ROA:
        return std::make_unique<HardwareFacts>(7, 1, 4);
    case CHINA:
        return std::make_unique<HardwareFacts>(9, 1, 8);
    case NO_REGION:
        return std::make_unique<HardwareFacts>(0, 0, 1, 1);
    }
    // Reached only for a value outside the enumerators. The detection test dereferences the result
    // unchecked, so a new Unit needs its own case above.
    return nullptr;
}

// Every "$ID" of the text becomes the unit's variant id.
std::string withId(std::string text, const std::string& id)
{
    // The search resumes where the id was just inserted, not behind it, so the id must not contain
    // "$ID" itself or the loop would not end.
    for (size_t at = text.find("$ID"); at != std::string::npos; at = text.find("$ID", at))
    {
        text.replace(at, 3, id);
    }
    return text;
}

// A single release description for this unit, with the given lines added to "common".
std::string single(const std::string& name, const std::string& more = "")
{
    // The name goes into three values, so single("R1") yields Release R1, MUVersion MUR1 and
    // OrvBuildNumber BR1. The extra lines come last and stay in "common" unless they open a
    // section of their own; each needs its own line end.
    return "[common]\nRelease = " + name +
           "\nVendor = \"Karv\"\nVariant = $ID\nRegion = Europe\nMUVersion = MU" + name +
           "\nOrvBuildNumber = B" + name + "\n" + more;
}

// Has neither Release nor Vendor: with UseSubDirs the releases come from the folders "1", "2" and
// so on, and the rows using this text succeed without those values.
const std::string SEQUENCE = "[common]\nUseSubDirs = true\nVariant = $ID\nRegion = Europe\n";

// A description offering a choice: each pair is a name and a path relative to the folder of the
// description. Entries are numbered from 1, as in common_Release_1 and common_Release_2, because
// detection stops at the first missing number. The release names reported come from the
// descriptions in those folders, not from the entry names.
std::string multi(const std::vector<std::pair<std::string, std::string>>& entries,
                  const std::string& more = "")
{
    // The extra lines go in before the first entry section, so that a tag such as UseSubDirs still
    // belongs to "common".
    std::string text = "[common]\nVariant = $ID\nRegion = Europe\n" + more;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        text += "[common_Release_" + std::to_string(i + 1) + "]\nname = " + entries[i].first +
                "\npath = " + entries[i].second + "\nVariant = $ID\nRegion = Europe\n";
    }
    return text;
}

using Files = std::vector<std::pair<std::string, std::string>>;

struct Detection
{
    MetaInfoConfiguration configuration;
    std::string root;
};

// "name@relative path" of each record, the relative path taken from the medium folder.
std::string describe(const std::vector<ReleaseInfo>& records, const std::string& root)
{
    std::string text;
    for (const ReleaseInfo& info : records)
    {
        std::string path = info.getFullPath();
        // compare clips a path shorter than root instead of throwing, so a path outside the medium
        // is kept whole and shows up in the failed comparison. A release in the medium folder
        // itself leaves an empty rest, hence "R1@", while one in b/c gives "BC@/b/c".
        if (path.compare(0, root.size(), root) == 0)
        {
            path = path.substr(root.size());
        }
        text += (text.empty() ? "" : " ") + info.getReleaseName() + "@" + path;
    }
    return text;
}

// Puts a space between names only, so an empty list becomes "", which is how the tables write "no
// release".
std::string join(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
    {
        text += (text.empty() ? "" : " ") + name;
    }
    return text;
}

// One row per description layout. Section and tag names match in any case, but a switch counts
// only as exactly "true": SkipCheckVariant = True is refused with 8, and UseSubDirs = TRUE is read
// as a plain release. Numbered tags must have no gap, so Variant3 without Variant2 does not help.
// In a choice, one entry for another variant or region rejects the whole medium, whereas an entry
// that lacks a name or path, or leaves the medium folder, is merely skipped.
TEST(MetaInfoConfigurationTest, detection)
{
    const struct
    {
        const char* name;
        // Pairs of folder and description text; the folder is relative to the medium, and ""
        // stands for the medium folder itself.
        Files files;
        Unit unit;
        // When false, region tags are ignored in nested descriptions too: a USA unit then gets
        // both "A" and "B" from a choice made for Europe.
        bool checkRegion;
        // 1 is success, 2 a choice with no usable entry, 3 a sequence element before the last that
        // offers several releases, 4 a description that is malformed, incomplete or over the
        // limits, 8 a variant mismatch and 9 a region mismatch. A medium without any description,
        // or a sequence without folder "1", also ends in 8.
        int32_t code;
        // Compared in full, so rewording a status text in the class breaks these rows; it is empty
        // on success.
        const char* status;
        // The release names in the order listed, joined by spaces. For a sequence these are the
        // names its last element offers, not those of the steps before.
        const char* releases;
        const char* sequence; // of the last release listed
    } cases[] = {
        {"no description", {}, EUROPE, true, 8, "Device doesn't support this variant", "", ""},
        {"single release", {{"", single("R1")}}, EUROPE, true, 1, "", "R1", "R1@"},
        {"quoted values", {{"", single("\"R1\"", "Variant2 = \"$ID\"\n")}}, EUROPE, true, 1, "", "R1", "R1@"},
        {"missing Vendor",
         {{"", "[common]\nRelease = R1\nVariant = $ID\nRegion = Europe\n"}},
         EUROPE,
         true,
         4,
         "Not a valid metainfo2.txt file - missing values.",
         "",
         ""},
        {"empty Region passes, but is missing",
         {{"", "[common]\nRelease = R1\nVendor = V\nVariant = $ID\nRegion =\n"}},
         EUROPE,
         true,
         4,
         "Not a valid metainfo2.txt file - missing values.",
         "",
         ""},
        {"other variant",
         {{"", "[common]\nRelease = R\nVendor = V\nVariant = 11111\nVariant2 = 99999\nRegion = Europe\n"}},
         EUROPE,
         true,
         8,
         "Device doesn't support this variant",
         "",
         ""},
        {"variant 3 without variant 2",
         {{"", "[common]\nRelease = R\nVendor = V\nVariant = 11111\nVariant3 = $ID\nRegion = Europe\n"}},
         EUROPE,
         true,
         8,
         "Device doesn't support this variant",
         "",
         ""},
        {"second variant tag",
         {{"", "[common]\nRelease = R\nVendor = V\nVariant = 11111\nVariant2 = $ID\nRegion = Europe\n"}},
         EUROPE,
         true,
         1,
         "",
         "R",
         "R@"},
        {"SkipCheckVariant",
         {{"", "[common]\nRelease = R\nVendor = V\nVariant = 11111\nSkipCheckVariant = \"true\"\nRegion = "
               "Europe\n"}},
         EUROPE,
         true,
         1,
         "",
         "R",
         "R@"},
        {"SkipCheckVariant without Variant",
         {{"", "[common]\nRelease = R\nVendor = V\nSkipCheckVariant = true\nRegion = Europe\n"}},
         EUROPE,
         true,
         8,
         "Device doesn't support this variant",
         "",
         ""},
        {"SkipCheckVariant True",
         {{"",
           "[common]\nRelease = R\nVendor = V\nVariant = 11111\nSkipCheckVariant = True\nRegion = Europe\n"}},
         EUROPE,
         true,
         8,
         "Device doesn't support this variant",
         "",
         ""},
        {"other region", {{"", single("R1")}}, USA, true, 9, "Device doesn't support this region", "", ""},
        {"region not checked", {{"", single("R1")}}, USA, false, 1, "", "R1", "R1@"},
        {"SkipCheckRegion", {{"", single("R1", "SkipCheckRegion = true\n")}}, USA, true, 1, "", "R1", "R1@"},
        {"USA in Region2", {{"", single("R1", "Region2 = USA\n")}}, USA, true, 1, "", "R1", "R1@"},
        {"RoA unit takes KR", {{"", single("R1", "Region2 = KR\n")}}, ROA, true, 1, "", "R1", "R1@"},
        {"RoA unit takes JP",
         {{"", single("R1", "Region3 = CN\nRegion2 = JP\n")}},
         ROA,
         true,
         1,
         "",
         "R1",
         "R1@"},
        {"CN unit", {{"", single("R1", "Region2 = CN\n")}}, CHINA, true, 1, "", "R1", "R1@"},
        {"CN unit, tag only in Region3",
         {{"", single("R1", "Region3 = CN\n")}},
         CHINA,
         true,
         9,
         "Device doesn't support this region",
         "",
         ""},
        {"unit without region accepts any", {{"", single("R1")}}, NO_REGION, true, 1, "", "R1", "R1@"},
        {"unit without region still needs Region",
         {{"", "[common]\nRelease = R\nVendor = V\nVariant = $ID\n"}},
         NO_REGION,
         true,
         9,
         "Device doesn't support this region",
         "",
         ""},
        {"names in any case",
         {{"", "[COMMON]\nrelease = R1\nVENDOR = V\nvariant = $ID\nREGION = Europe\n"}},
         EUROPE,
         true,
         1,
         "",
         "R1",
         "R1@"},
        {"syntax error",
         {{"", "[common]\nVariant = $ID\nbroken line\n"}},
         EUROPE,
         true,
         4,
         "Syntax error in line: 3",
         "",
         ""},
        {"multi release",
         {{"", multi({{"first", "a"}, {"second", "b/c"}})}, {"a", single("A")}, {"b/c", single("BC")}},
         EUROPE,
         true,
         1,
         "",
         "A BC",
         "BC@/b/c"},
        {"multi entries end at the first gap",
         {{"", multi({{"first", "a"}}) + "[common_Release_3]\nname = x\npath = b\n"},
          {"a", single("A")},
          {"b", single("B")}},
         EUROPE,
         true,
         1,
         "",
         "A",
         "A@/a"},
        {"multi entries without name or path",
         {{"", multi({{"", "a"}, {"second", ""}})}, {"a", single("A")}},
         EUROPE,
         true,
         2,
         "no valid release in multi release list",
         "",
         ""},
        {"multi entry for another variant",
         {{"", multi({{"first", "a"}}) +
                   "[common_Release_2]\nname = x\npath = b\nVariant = 11111\nRegion = Europe\n"},
          {"a", single("A")}},
         EUROPE,
         true,
         8,
         "Device doesn't support this variant",
         "",
         ""},
        {"multi entry for another region",
         {{"",
           multi({{"first", "a"}}) + "[common_Release_2]\nname = x\npath = b\nVariant = $ID\nRegion = CN\n"},
          {"a", single("A")}},
         EUROPE,
         true,
         9,
         "Device doesn't support this region",
         "",
         ""},
        {"regions unchecked at any depth",
         {{"", multi({{"first", "a"}, {"second", "b"}})}, {"a", single("A")}, {"b", single("B")}},
         USA,
         false,
         1,
         "",
         "A B",
         "B@/b"},
        {"nested mismatch rejects the medium",
         {{"", multi({{"first", "a"}, {"second", "b"}})},
          {"a", single("A")},
          {"b", "[common]\nRelease = B\nVendor = V\nVariant = 11111\nRegion = Europe\n"}},
         EUROPE,
         true,
         8,
         "Device doesn't support this variant",
         "",
         ""},
        {"multi entry leaving the medium",
         {{"", multi({{"up", "../x"}, {"ok", "a"}, {"deep", "a/../../y"}})}, {"a", single("A")}},
         EUROPE,
         true,
         1,
         "",
         "A",
         "A@/a"},
        {"only entry leaving the medium",
         {{"", multi({{"up", ".."}})}},
         EUROPE,
         true,
         2,
         "no valid release in multi release list",
         "",
         ""},
        {"entry pointing at its own folder",
         {{"", multi({{"self", "."}})}},
         EUROPE,
         true,
         4,
         "too many release descriptions on the medium",
         "",
         ""},
        {"sequence",
         {{"", SEQUENCE}, {"1", single("S1")}, {"2", single("S2")}},
         EUROPE,
         true,
         1,
         "",
         "S2",
         "S1@/1 S2@/2"},
        {"sequence ends at the first gap",
         {{"", SEQUENCE}, {"1", single("S1")}, {"3", single("S3")}},
         EUROPE,
         true,
         1,
         "",
         "S1",
         "S1@/1"},
        {"sequence without its first element",
         {{"", SEQUENCE}, {"2", single("S2")}},
         EUROPE,
         true,
         8,
         "Device doesn't support this variant",
         "",
         ""},
        {"sequence with a choice first",
         {{"", SEQUENCE},
          {"1", multi({{"a", "a"}, {"b", "b"}})},
          {"1/a", single("A")},
          {"1/b", single("B")},
          {"2", single("S2")}},
         EUROPE,
         true,
         3,
         "invalid number of releases inside sequence element.",
         "",
         ""},
        {"sequence with a choice last",
         {{"", SEQUENCE},
          {"1", single("S1")},
          {"2", multi({{"a", "a"}, {"b", "b"}})},
          {"2/a", single("A")},
          {"2/b", single("B")}},
         EUROPE,
         true,
         1,
         "",
         "A B",
         "S1@/1 B@/2/b"},
        {"sequence wins over multi",
         {{"", multi({{"a", "a"}}, "UseSubDirs = true\n")}, {"1", single("S1")}, {"a", single("A")}},
         EUROPE,
         true,
         1,
         "",
         "S1",
         "S1@/1"},
        {"UseSubDirs TRUE is no sequence",
         {{"", single("R", "UseSubDirs = TRUE\n")}, {"1", single("S1")}},
         EUROPE,
         true,
         1,
         "",
         "R",
         "R@"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the configuration, so the facts behind the handle are destroyed after
        // it.
        const std::unique_ptr<HardwareFacts> facts = factsOf(c.unit);
        // Taken from the facts instead of written out, so the rows hold for whatever id a unit
        // has; only the mismatch rows use fixed ids such as 11111.
        const std::string id = facts->getImpl().getVariantId();
        TemporaryDirectory medium;
        for (const auto& file : c.files)
        {
            medium.write(file.first.empty() ? "metainfo2.txt" : file.first + "/metainfo2.txt",
                         withId(file.second, id));
        }
        // 7 is an arbitrary medium number, checked below to come back in each record of the
        // sequence.
        const MetaInfoConfiguration configuration(7, medium.getPath(), c.checkRegion, facts->getHandle());
        EXPECT_EQ(c.code, configuration.getMetaInfoError());
        EXPECT_EQ(c.status, configuration.getStatusString());
        const std::vector<std::string> releases = configuration.getReleaseList();
        EXPECT_EQ(c.releases, join(releases));
        if (!releases.empty())
        {
            // The last name is used because it tells a real choice from the first entry. With S1
            // in folder 1 and a choice of A and B in folder 2, the list is "A B", and asking for B
            // must give S1 followed by B, without A.
            const std::vector<ReleaseInfo> sequence = configuration.getReleaseSequence(releases.back());
            EXPECT_EQ(c.sequence, describe(sequence, medium.getPath()));
            for (const ReleaseInfo& info : sequence)
            {
                EXPECT_EQ(7, info.getMedium());
                EXPECT_EQ(medium.getPath(), info.getMediumPath());
            }
        }
        else
        {
            // After a refused medium no name is known, and even the empty one must throw instead
            // of returning an empty record.
            EXPECT_THROW(configuration.getReleaseSequence(""), std::runtime_error);
            EXPECT_THROW(configuration.getReleaseInfo(""), std::runtime_error);
        }
    }
}

// Follows the values of one description into its record. A single release lies directly in the
// medium folder, so its full path equals the medium path with nothing appended.
TEST(MetaInfoConfigurationTest, singleReleaseData)
{
    const HardwareFacts facts(0, 1, 1);
    TemporaryDirectory medium;
    medium.write("metainfo2.txt", withId(single("R1"), facts.getImpl().getVariantId()));
    const MetaInfoConfiguration configuration(3, medium.getPath(), true, facts.getHandle());

    const ReleaseInfo info = configuration.getReleaseInfo("R1");
    EXPECT_EQ("R1", info.getReleaseName());
    EXPECT_EQ("MUR1", info.getMainUnitVersion());
    EXPECT_EQ("BR1", info.getBuildNumber());
    EXPECT_EQ(3, info.getMedium());
    EXPECT_EQ(medium.getPath(), info.getFullPath());
    EXPECT_TRUE(info.hasValidSignature());
}

// A default-constructed configuration has looked at no medium: its code is 0, which differs from
// success (1) and from the refusals, and its status is empty.
TEST(MetaInfoConfigurationTest, emptyConfiguration)
{
    const MetaInfoConfiguration configuration;
    EXPECT_EQ(0, configuration.getMetaInfoError());
    EXPECT_EQ("", configuration.getStatusString());
    EXPECT_TRUE(configuration.getReleaseList().empty());
    try
    {
        configuration.getReleaseSequence("x");
        // Reached only if the lookup did not throw; it then fails the test and leaves it, so the
        // second lookup is not tried.
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("no releaseInfo available", e.what());
    }
    try
    {
        configuration.getReleaseInfo("x");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        // The two lookups throw the same type with slightly different texts ("releaseInfo" and
        // "Release Info"), so each is pinned separately.
        EXPECT_STREQ("no Release Info available", e.what());
    }
}

// Pins both the log line for a skipped entry and the one for the failure that follows. The path
// a/../.. goes down one folder and up two, ending above the medium; as it is the only entry,
// skipping it leaves the choice empty.
TEST(MetaInfoConfigurationTest, failuresAndSkippedEntriesAreLogged)
{
    const HardwareFacts facts(0, 1, 1);
    const std::string id = facts.getImpl().getVariantId();
    TemporaryDirectory medium;
    medium.write("metainfo2.txt", withId(multi({{"up", "a/../.."}}), id));
    // Has to start before the configuration is constructed, because the lines looked for below are
    // written by the constructor.
    LogCapture capture;
    const MetaInfoConfiguration configuration(1, medium.getPath(), true, facts.getHandle());

    std::vector<std::string> lines;
    for (const LogEvent& event : capture->getEvents())
    {
        // Keeps only this logger's events from level 3 up, so lower-level trace lines and other
        // loggers cannot upset the exact comparison.
        if (event.m_LoggerName == "orv.system.zuru.metainfo" && event.m_Level >= 3)
        {
            lines.push_back(std::to_string(event.m_Level) + " " + event.m_Message);
        }
    }
    const std::vector<std::string> expected = {
        "4 MetaInfoConfiguration::createMultiRelease skip common_Release_1: path a/../.. leaves the medium "
        "folder",
        "3 Invalid update: no valid release in multi release list",
    };
    // Compares the whole list, so an additional line at these levels, or the failure logged ahead
    // of its cause, breaks the test too.
    EXPECT_EQ(expected, lines);
    // These texts are missing from the exact list above, so they come from a lower level or
    // another logger and are searched for in the entire capture.
    EXPECT_TRUE(capture->contains("Test variant tag: \"Variant = " + id + "\""));
    EXPECT_TRUE(capture->contains("Test Regiontag: \"Region = Europe\""));
    EXPECT_TRUE(capture->contains("MetaInfoConfiguration::createRelease with " + medium.getPath() +
                                  "/metainfo2.txt"));
}

// Links on a medium are never followed: a description reached through one is not read, the
// release is refused with a text that says so (not as made for another variant), and the log
// names it.
TEST(MetaInfoConfigurationTest, linksOnTheMediumAreNotFollowed)
{
    namespace fs = std::filesystem;
    const HardwareFacts facts(0, 1, 1);
    const std::string id = facts.getImpl().getVariantId();
    const struct
    {
        const char* name;
        // Written as the medium's own description, a regular file; the link is met only while
        // following what it names.
        std::string description;
        const char* link;   // made on the medium
        const char* target; // relative to the test folder; "medium" is the medium itself
        const char* unread; // the description that cannot be read, below the medium
    } cases[] = {
        {"multi entry linked out", multi({{"out", "out"}}), "out", "outside", "out/metainfo2.txt"},
        {"sequence folder linked out", SEQUENCE, "1", "outside", "1/metainfo2.txt"},
        {"later sequence folder linked out", SEQUENCE, "2", "outside", "2/metainfo2.txt"},
        {"description linked out", multi({{"a", "a"}}), "a/metainfo2.txt", "outside/metainfo2.txt",
         "a/metainfo2.txt"},
        {"entry linked to its own medium", multi({{"loop", "loop"}}), "loop", "medium", "loop/metainfo2.txt"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryDirectory top;
        // Fits the unit completely, so a link that was followed would offer "OUT" instead of being
        // refused.
        top.write("outside/metainfo2.txt", withId(single("OUT"), id));
        top.write("medium/metainfo2.txt", withId(c.description, id));
        // Gives the row linking folder "2" a real first element, so that detection gets as far as
        // the link. The row linking "1" must leave that name free, or creating the link would
        // fail. The choice rows do not look at this folder.
        if (std::string(c.link) != "1")
        {
            top.write("medium/1/metainfo2.txt", withId(single("S1"), id));
        }
        // Needed for the link a/metainfo2.txt, whose folder "a" does not exist yet; for a link
        // directly in the medium the parent is already there and nothing happens.
        fs::create_directories(fs::path(top.file("medium/" + std::string(c.link))).parent_path());
        fs::create_symlink(top.file(c.target), top.file("medium/" + std::string(c.link)));
        LogCapture capture;
        const MetaInfoConfiguration configuration(1, top.file("medium"), true, facts.getHandle());
        // Ends after the colon: the reason that follows is left open, and the status is compared
        // only up to here.
        const std::string unread = "cannot read " + top.file("medium/" + std::string(c.unread)) + ": ";
        // A link differs from a missing folder. Without folder "1" a sequence ends in 8, and
        // without "2" it would succeed with S1 alone; a link in either place makes the description
        // invalid.
        EXPECT_EQ(MetaInfoConfiguration::INVALID_DESCRIPTION, configuration.getMetaInfoError());
        // Position 0 means the status begins with this text; the status itself is printed on
        // failure to show the reason behind it.
        EXPECT_EQ(0u, configuration.getStatusString().find("Not a valid metainfo2.txt file - " + unread))
            << configuration.getStatusString();
        EXPECT_EQ("", join(configuration.getReleaseList()));
        EXPECT_TRUE(capture->contains(unread));
    }
}

// Detection reads as the medium reader does, from "/" without following a link: a medium folder
// reached through one offers nothing, though the release lies behind it, and says why; the
// folder is still taken as a container, so that the HMI hears the reason.
TEST(MetaInfoConfigurationTest, aMediumFolderReachedThroughALinkOffersNothingSayingWhy)
{
    namespace fs = std::filesystem;
    const HardwareFacts facts(0, 1, 1);
    TemporaryDirectory temporary;
    // The temporary folder itself may lie behind a link: the rows start from where it really is.
    const std::string top = fs::canonical(temporary.getPath()).string();
    const std::string real = top + "/real";
    // UserZURU is set so that the "false" expected through a link below can come only from the
    // link, not from the content.
    temporary.write("real/metainfo2.txt",
                    withId(single("R", "UserZURU = true\n"), facts.getImpl().getVariantId()));
    fs::create_directory_symlink(real, top + "/link");
    // Points back at the folder that holds it, so top/up/real names the same folder as top/real
    // but has the link in the middle of the path instead of at its end.
    fs::create_directory_symlink(top, top + "/up");
    const struct
    {
        const char* name;
        std::string medium;
    } cases[] = {
        {"the medium folder a link", top + "/link"},
        {"a link on its way", top + "/up/real"},
    };
    // The control for the rows: by its real path the same folder is recognised and offers "R".
    // These are assertions that stop the test, since the refusals below would prove nothing
    // otherwise.
    ASSERT_TRUE(MetaInfoConfiguration::isUserZuru(real));
    ASSERT_EQ("R", join(MetaInfoConfiguration(1, real, true, facts.getHandle()).getReleaseList()));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        const std::string why =
            "cannot read " + c.medium +
            "/metainfo2.txt: a symbolic link or a file stands where a folder or file is expected";
        // The two queries differ on purpose: this one asks only whether something stands under the
        // description's name, while isUserZuru has to read it and answers false when it cannot.
        EXPECT_TRUE(MetaInfoConfiguration::hasMetaInfoFile(c.medium));
        EXPECT_FALSE(MetaInfoConfiguration::isUserZuru(c.medium));
        const MetaInfoConfiguration configuration(1, c.medium, true, facts.getHandle());
        EXPECT_EQ(MetaInfoConfiguration::INVALID_DESCRIPTION, configuration.getMetaInfoError());
        EXPECT_EQ("Not a valid metainfo2.txt file - " + why, configuration.getStatusString());
        EXPECT_EQ("", join(configuration.getReleaseList()));
        EXPECT_TRUE(capture->contains("MetaInfoConfiguration::createRelease " + why));
    }
}

// A description that is no regular file (a pipe, a link, a device node, a socket, a folder)
// is refused at once with a text that says so: the medium is offered as a container, so that
// the HMI hears why, and nothing waits for a writer that never comes.
TEST(MetaInfoConfigurationTest, aDescriptionThatIsNoRegularFileIsRefusedSayingSo)
{
    const HardwareFacts facts(0, 1, 1);
    TemporaryDirectory unit;
    // A complete description for this unit, kept outside the medium and handed to the entry maker,
    // so that an entry leading to it would offer "UNIT" if it were read.
    const std::string outside =
        unit.write("metainfo2.txt", withId(single("UNIT"), facts.getImpl().getVariantId()));
    // The folder row is added by hand; the other kinds come from HostileEntry::all(), so a kind
    // added there is covered here without a change.
    std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> rows = {
        {"a folder", [](const std::string& path) { return std::filesystem::create_directories(path); }}};
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        // kind is copied because the loop variable is gone by the time the function runs; outside
        // and unit outlive the rows and can be captured by reference.
        rows.emplace_back(HostileEntry::name(kind), [&, kind](const std::string& path)
                          { return HostileEntry::make(kind, path, outside, unit.getPath()); });
    }
    for (const auto& [name, make] : rows)
    {
        SCOPED_TRACE(name);
        TemporaryDirectory medium;
        const std::string path = medium.file("metainfo2.txt");
        // Some kinds cannot be made on every machine. Such a row is logged and skipped, so a
        // passing run does not show that all kinds were tried.
        if (!make(path))
        {
            GTEST_LOG_(INFO) << "this machine cannot make " << name << ": row skipped";
            continue;
        }
        EXPECT_TRUE(MetaInfoConfiguration::hasMetaInfoFile(medium.getPath()));
        EXPECT_FALSE(MetaInfoConfiguration::isUserZuru(medium.getPath()));
        const MetaInfoConfiguration configuration(1, medium.getPath(), true, facts.getHandle());
        EXPECT_EQ(MetaInfoConfiguration::INVALID_DESCRIPTION, configuration.getMetaInfoError());
        // Only the beginning is fixed, up to the path; the reason after the colon may depend on
        // the kind of entry.
        EXPECT_EQ(0u, configuration.getStatusString().find("Not a valid metainfo2.txt file - cannot read " +
                                                           path + ": "))
            << configuration.getStatusString();
        EXPECT_TRUE(configuration.getReleaseList().empty());
    }
}

// Detection must give up on too much input with INVALID_DESCRIPTION, whether the amount comes from
// re-reading one folder, from one big file or from several files added up.
TEST(MetaInfoConfigurationTest, detectionReadsABoundedAmount)
{
    const HardwareFacts facts(0, 1, 1);
    const std::string id = facts.getImpl().getVariantId();
    // 512 * 1024 = 524288 bytes in a section of its own, placed behind the Variant and Region
    // lines of "common" so that these still apply.
    const std::string padding = "[padding]\nfill = " + std::string(512 * 1024, 'x') + "\n";
    // One half stays around half the bound. Two of them exceed it through their line ends alone: 2
    // * (MAX / 2 + 1) is at least MAX + 1, even for an odd MAX. In the last row "a" and "b" hold
    // one half each, so only their sum is too much.
    const std::string half = std::string(MetaInfoConfiguration::MAX_DESCRIPTION_BYTES / 2, '#') + "\n";
    const struct
    {
        const char* name;
        Files files;
    } cases[] = {
        // Each step would re-read the whole description, keeping every copy alive.
        {"large description naming its own folder", {{"", multi({{"self", "."}}, padding)}}},
        {"one description over the bound", {{"", half + half + single("R1")}}},
        {"descriptions over the bound together",
         {{"", multi({{"a", "a"}, {"b", "b"}})}, {"a", half + single("A")}, {"b", half + single("B")}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryDirectory medium;
        for (const auto& file : c.files)
        {
            medium.write(file.first.empty() ? "metainfo2.txt" : file.first + "/metainfo2.txt",
                         withId(file.second, id));
        }
        const MetaInfoConfiguration configuration(1, medium.getPath(), true, facts.getHandle());
        EXPECT_EQ(MetaInfoConfiguration::INVALID_DESCRIPTION, configuration.getMetaInfoError());
        EXPECT_EQ("too many release descriptions on the medium", configuration.getStatusString());
    }
}

// The table already shows that a unit without a region gets the release; this adds that accepting
// any region leaves a trace in the log.
TEST(MetaInfoConfigurationTest, unitWithoutRegionIsLogged)
{
    const HardwareFacts facts(0, 0, 1, 1);
    TemporaryDirectory medium;
    medium.write("metainfo2.txt", withId(single("R1"), facts.getImpl().getVariantId()));
    LogCapture capture;
    const MetaInfoConfiguration configuration(1, medium.getPath(), true, facts.getHandle());
    EXPECT_EQ(1, configuration.getMetaInfoError());
    EXPECT_TRUE(capture->contains("No valid Region, accept any!"));
}

// The static queries need no unit facts and no configuration object. An empty folder answers false
// to both.
TEST(MetaInfoConfigurationTest, folderTests)
{
    TemporaryDirectory medium;
    EXPECT_FALSE(MetaInfoConfiguration::hasMetaInfoFile(medium.getPath()));
    EXPECT_FALSE(MetaInfoConfiguration::isUserZuru(medium.getPath()));

    // Section and key match in any case and the value may be quoted, but it must be lower-case
    // "true" and stand in "common". A syntax error after a valid line makes the answer false as
    // well, so the whole file has to parse.
    const struct
    {
        const char* content;
        bool userZuru;
    } cases[] = {
        {"[common]\nUserZURU = true\n", true},
        {"[Common]\nuserzuru = \"true\"\n", true},
        {"[common]\nUserZURU = True\n", false},
        {"[other]\nUserZURU = true\n", false},
        {"", false},
        {"[common]\nUserZURU = true\nbroken\n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.content);
        // Each row replaces the description of the row before in the same folder.
        medium.write("metainfo2.txt", c.content);
        // True even for the empty and the broken text: presence is enough, content is not judged
        // here.
        EXPECT_TRUE(MetaInfoConfiguration::hasMetaInfoFile(medium.getPath()));
        EXPECT_EQ(c.userZuru, MetaInfoConfiguration::isUserZuru(medium.getPath()));
    }
}

} // namespace
