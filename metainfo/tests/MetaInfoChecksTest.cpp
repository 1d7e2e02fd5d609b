/*
 * Runs the checks of a release description against real files: a medium written by a builder, and
 * key files and exception lists laid out under /orv/etc. The helper run writes a text, parses it
 * and goes through the variant, checksum and signature steps; the first exception ends it, and its
 * message is what tests compare. In the first fixture the test itself hands out the root key and
 * counts the requests. In the second the key comes from a child process over a bus served here,
 * and only the signature step runs. Both use fixed absolute paths, which a cleaner removes after
 * each test.
 */
#include "metainfo/MetaInfoChecks.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "foundation/ini/IniMap.h"
#include "foundation/ini/IniSyntax.h"
#include "metainfo/MetaInfoParser.h"
#include "metainfo/ReadMetaInfoFile.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestFiles.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "state/testsupport/HardwareFacts.h"
#include "trusted/TrustedKeyProxy.h"
#include "trusted/imx6helper/SimulatedOcotp.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"
#include "trusted/seccom/Sender.h"

#include <atomic>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using orv::common::ini::CaseStringLess;
using orv::common::ini::IniMap;
using orv::common::ini::IniMapSection;
using orv::common::ini::IniSyntax;
using orv::common::logging::LogCapture;
using orv::test::ChildProgram;
using orv::velmora::common::test::HardwareFacts;
using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;
using orv::velmora::cryptolib::imx6helper::SimulatedOcotp;
using orv::velmora::system::swdownload::utils::TrustedKey;
using orv::velmora::system::swdownload::utils::TrustedKeyProxy;
using namespace orv::velmora::system::swdownload::metainfo;
using namespace orv::velmora::system::swdownload::metainfo::test;

namespace
{

const char* const RELEASE = "/media/usb0/release1";
const char* const PELIX = "ABC-DEF01.02.1212345678";
// Messages are compared in full, so they tell which step refused a release. The hex message comes
// from the conversion of a value and not from a comparison.
const char* const INVALID_SIGNATURE = "Parse error, invalid metainfo signature";
const char* const INVALID_CHECKSUM = "Parse error, invalid metainfo checksum";
const char* const INVALID_HEX = "utils::asciiHexToBin - invalid value";

// Roles of the keys: the root key signs the key file, the metainfo key in that file signs the
// description, and the third key serves as a wrong signer for either.
const TestSigningKey& rootKey()
{
    return sharedSigningKey("root");
}
const TestSigningKey& metainfoKey()
{
    return sharedSigningKey("metainfo");
}
const TestSigningKey& otherKey()
{
    return sharedSigningKey("other");
}

// Replaces the first occurrence; the test fails when there is none.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // A fatal assertion cannot be used in a function that returns a value, so a failed search is
    // recorded and the text goes back unchanged.
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The unit's and the medium's folders go with the test that made them.
struct UnitCleaner
{
    // With -f a folder that was not created is no error.
    ~UnitCleaner() { TestFiles::run("rm", {"-rf", "/orv/etc", "/media/usb0"}); }
};

struct Outcome
{
    // The message of the first step that threw; later steps did not run then.
    std::string m_Error; // "" when every step passed
    // Stays "" when the checksum step or one before it threw.
    std::string m_Crc;
    bool m_Skipped = false;
    // Filled only when the signature step returned; a refused release leaves it empty.
    std::vector<uint32_t> m_Words;
};

// The checks in the order the plan builder runs them (the container's kind is known before the
// common section's steps), over the medium's description on a unit built by the test, with the
// root key handed out by the test (and counted).
class MetaInfoChecksTest : public ::testing::Test
{
protected:
    // The base medium carries this unit's variant and the unit a key file signed by the root key,
    // so an unchanged run passes. Tests change a copy of the medium or the unit's files from
    // there.
    MetaInfoChecksTest() : m_Facts(0, 1, 1), m_Medium(RELEASE, metainfoKey())
    {
        m_Medium.common("Variant", variantId());
        m_Unit.metainfoKeyFile(metainfoKey(), rootKey());
    }

    std::string variantId() const { return m_Facts.getHandle().getVariantId(); }

    // The function captures the fixture, so it must not outlive the test. Each call counts, which
    // lets tests tell a signature that was checked from one that was waived.
    MetaInfoChecks::RootKeySource rootKeySource()
    {
        return [this]
        {
            ++m_RootRequests;
            return TrustedKey{rootKey().exponent(), rootKey().modulus()};
        };
    }

    Outcome run(const std::string& text, const std::string& pelix = PELIX)
    {
        // Writing the given text rather than the builder's lets a test edit the finished
        // description, after checksum and signature were worked out.
        TestFiles::write(m_Medium.getMetaInfoPath(), text);
        Outcome outcome;
        IniMap map("", false);
        MetaInfoParser parser{IniSyntax()};
        // Made while the map is still empty; the checks see the sections that the next step reads
        // into it, so the map has to stay alive as long as they do.
        const MetaInfoChecks checks(map, m_Facts.getHandle(), rootKeySource());
        try
        {
            readMetaInfoFile(parser, m_Medium.getMetaInfoPath(), map);
            checks.checkValidRelease();
            // Asked after the sections are known and before the checksum step, so the answer is
            // kept even when that step throws.
            outcome.m_Skipped = checks.isSkippingSignature();
            outcome.m_Crc = checks.checkMetaFileChecksum(parser);
            outcome.m_Words = checks.checkMetaFileSignature(parser, pelix, outcome.m_Skipped);
        }
        catch (const std::exception& e)
        {
            outcome.m_Error = e.what();
        }
        return outcome;
    }

    Outcome run() { return run(m_Medium.text()); }

    UnitCleaner m_Cleaner;
    HardwareFacts m_Facts;
    UnitTreeBuilder m_Unit;
    MediumBuilder m_Medium;
    int m_RootRequests = 0;
};

TEST_F(MetaInfoChecksTest, TheVariantTestReadsTagsUpToTheFirstGap)
{
    const std::string id = variantId();
    // Without a tag the answer depends on "required" alone. With tags one must equal the id
    // exactly, so a trailing space is refused. In {Variant, Variant3} number 2 is absent, so the
    // matching Variant3 is not reached. Skipping needs at least one tag as well as the exact value
    // true, with or without quotes.
    const struct
    {
        MediumBuilder::Keys keys;
        bool required;
        bool accepted;
    } cases[] = {
        {{{"Variant", id}}, true, true},
        {{{"Variant", "\"" + id + "\""}}, true, true},
        {{{"variant", id}}, true, true},
        {{{"Variant2", id}}, true, false},
        {{{"Variant", "00000"}, {"Variant2", id}}, true, true},
        {{{"Variant", "00000"}, {"Variant3", id}}, true, false},
        {{{"Variant", id + " "}}, true, false},
        {{{"SkipCheckVariant", "true"}}, true, false},
        {{{"Variant", "00000"}, {"SkipCheckVariant", "\"true\""}}, true, true},
        {{{"Variant", "00000"}, {"SkipCheckVariant", "True"}}, true, false},
        {{}, true, false},
        {{}, false, true},
        {{{"SkipCheckVariant", "false"}}, false, true},
        {{{"Variant", "00000"}}, false, false},
    };
    // An empty map is enough, because checkVariant works on the section it is given.
    const IniMap map("", false);
    const MetaInfoChecks checks(map, m_Facts.getHandle(), rootKeySource());
    for (const auto& c : cases)
    {
        // This comparator ignores case, which is why the row with the key "variant" is accepted.
        IniMapSection section{CaseStringLess(false)};
        std::string trace;
        for (const auto& key : c.keys)
        {
            section[key.first] = key.second;
            // Names the failing row by its keys, as the table has no names.
            trace += key.first + "=" + key.second + " ";
        }
        SCOPED_TRACE(trace + (c.required ? "required" : "optional"));
        EXPECT_EQ(c.accepted, checks.checkVariant(section, c.required));
    }
}

TEST_F(MetaInfoChecksTest, AReleaseNeedsSectionsACommonSectionAndTheUnitsVariant)
{
    // A section whose name only begins like the common one does not replace it, even with the
    // right variant. The last row shows that skipping needs a tag in a whole release too.
    const struct
    {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"no section", "# nothing\n", "Parse error, metafile is corrupt"},
        {"no common section", "[Common_Release_1]\nVariant = " + variantId() + "\n",
         "Parse error, no common section inside metafile"},
        {"another variant", replaced(m_Medium.text(), "Variant = \"" + variantId(), "Variant = \"00000"),
         "Wrong Variant"},
        {"skip without a tag", "[COMMON]\nSkipCheckVariant = true\n", "Wrong Variant"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error, run(c.text).m_Error);
    }
}

TEST_F(MetaInfoChecksTest, TheChecksumStepComparesUnlessSkippedButAlwaysReadsTheValue)
{
    const std::string zeros(40, '0');
    // The checksum does not cover its own line. Dropping the line from a copy therefore gives the
    // bytes to hash, and the SHA-1 of them is the digest the full description carries.
    MediumBuilder bare(m_Medium);
    bare.withoutChecksumLine();
    const std::string digest = toHex(sha1Of(bare.signedPart()));
    std::string upper = digest;
    for (char& c : upper)
    {
        // The cast to unsigned char is needed, as toupper is undefined for negative values.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // "change" works on the builder before the text is made, "edit" on the finished text, where
    // the checksum no longer follows. Only the first forty digits count, so "zz" after them does
    // no harm, and the result comes in capitals. Skipping drops the comparison but not the
    // conversion: 39 digits still fail, and with no line at all the result is forty zeros.
    const struct
    {
        const char* name;
        std::function<void(MediumBuilder&)> change;
        std::function<std::string(const std::string&)> edit;
        std::string error;
        std::string crc;
    } cases[] = {
        {"as built", nullptr, nullptr, "", upper},
        {"upper-case digits and more than forty",
         [&](MediumBuilder& m) { m.withoutChecksumLine().common("MetafileChecksum", upper + "zz"); }, nullptr,
         "", upper},
        {"another value", [&](MediumBuilder& m) { m.common("MetafileChecksum", zeros); }, nullptr,
         INVALID_CHECKSUM, ""},
        {"another value skipped",
         [&](MediumBuilder& m) { m.common("MetafileChecksum", zeros).common("SkipMetaChecksum", "true"); },
         nullptr, "", zeros},
        {"no line", [](MediumBuilder& m) { m.withoutChecksumLine(); }, nullptr, INVALID_CHECKSUM, ""},
        {"no line skipped",
         [](MediumBuilder& m) { m.withoutChecksumLine().common("SkipMetaChecksum", "true"); }, nullptr, "",
         zeros},
        {"skip not exactly true",
         [&](MediumBuilder& m) { m.common("MetafileChecksum", zeros).common("SkipMetaChecksum", "TRUE"); },
         nullptr, INVALID_CHECKSUM, ""},
        {"short value skipped",
         [&](MediumBuilder& m)
         { m.common("MetafileChecksum", zeros.substr(1)).common("SkipMetaChecksum", "true"); },
         nullptr, INVALID_HEX, ""},
        {"empty value", [&](MediumBuilder& m) { m.common("MetafileChecksum", ""); }, nullptr, INVALID_HEX,
         ""},
        {"not hexadecimal", [&](MediumBuilder& m) { m.common("MetafileChecksum", "g" + zeros.substr(1)); },
         nullptr, INVALID_HEX, ""},
        {"a signed byte changed", nullptr,
         [](const std::string& text) { return replaced(text, "TestRelease", "TestReleasf"); },
         INVALID_CHECKSUM, ""},
        {"the checksum line changed", nullptr,
         [&](const std::string& text) { return replaced(text, digest, zeros); }, INVALID_CHECKSUM, ""},
        {"a comment after the signature", nullptr, [](const std::string& text) { return text + "# late\n"; },
         "", upper},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row, so that changes do not add up.
        MediumBuilder medium(m_Medium);
        if (c.change)
        {
            c.change(medium);
        }
        const std::string text = c.edit ? c.edit(medium.text()) : medium.text();
        const Outcome outcome = run(text);
        EXPECT_EQ(c.error, outcome.m_Error);
        if (c.error.empty())
        {
            EXPECT_EQ(c.crc, outcome.m_Crc);
        }
    }
}

// Two signatures have to hold: the root key's over the key file, then the metainfo key's over the
// description. The table breaks one of them at a time. Edits to the signature tags lie outside the
// checksummed part, so the checksum step still passes and the refusal comes from the signature
// step.
TEST_F(MetaInfoChecksTest, TheSignatureOfTheMetainfoKeyFromASignedKeyFileIsNeeded)
{
    const std::string keyFile = UnitTreeBuilder::METAINFO_KEY_FILE;
    const std::string temporary = UnitTreeBuilder::TEMPORARY_METAINFO_KEY_FILE;
    const Bytes goodKey = metainfoKey().keyFileSignedBy(rootKey());
    // Shortens the key file or pads it with zeros. The good file has 288 bytes, and both
    // neighbours, 287 and 289, must be refused.
    const auto cut = [&](size_t size)
    {
        Bytes bytes = goodKey;
        bytes.resize(size, 0);
        return bytes;
    };
    const struct
    {
        const char* name;
        std::function<void(MediumBuilder&)> change;
        std::function<std::string(const std::string&)> edit;
        // Where to put which key file. A file of wrong size goes to both places, so that no good
        // copy in the other one can rescue the run.
        std::vector<std::pair<std::string, Bytes>> keyFiles;
        bool valid;
    } cases[] = {
        {"as built", nullptr, nullptr, {{keyFile, goodKey}}, true},
        {"CR LF", [](MediumBuilder& m) { m.crlf(); }, nullptr, {{keyFile, goodKey}}, true},
        {"alternative numbering",
         [](MediumBuilder& m) { m.alternativeSignatureNumbering(); },
         nullptr,
         {{keyFile, goodKey}},
         true},
        {"key file in the temporary folder only", nullptr, nullptr, {{temporary, goodKey}}, true},
        {"no key file", nullptr, nullptr, {}, false},
        {"unsigned", [](MediumBuilder& m) { m.unsignedDescription(); }, nullptr, {{keyFile, goodKey}}, false},
        {"signed with another key",
         [](MediumBuilder& m) { m.signWith(otherKey()); },
         nullptr,
         {{keyFile, goodKey}},
         false},
        {"a signature tag missing",
         nullptr,
         [](const std::string& text)
         { return text.substr(0, text.find("signature3")) + text.substr(text.find("signature4")); },
         {{keyFile, goodKey}},
         false},
        {"a signature tag short",
         nullptr,
         [](const std::string& text)
         { return std::string(text).erase(text.find("signature2 = \"") + 14, 1); },
         {{keyFile, goodKey}},
         false},
        {"a signature tag not hexadecimal",
         nullptr,
         [](const std::string& text)
         { return std::string(text).replace(text.find("signature8 = \"") + 14, 1, "x"); },
         {{keyFile, goodKey}},
         false},
        {"key file of 287 bytes everywhere",
         nullptr,
         nullptr,
         {{keyFile, cut(287)}, {temporary, cut(287)}},
         false},
        {"key file of 289 bytes everywhere",
         nullptr,
         nullptr,
         {{keyFile, cut(289)}, {temporary, cut(289)}},
         false},
        {"key file of another root",
         nullptr,
         nullptr,
         {{keyFile, metainfoKey().keyFileSignedBy(otherKey())}},
         false},
        {"key file of another key",
         nullptr,
         nullptr,
         {{keyFile, otherKey().keyFileSignedBy(rootKey())}},
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the file laid by the fixture and those of the row before; otherwise the rows
        // without a key file would still find one.
        TestFiles::run("rm", {"-rf", "/orv/etc/fenu_keys"});
        for (const auto& file : c.keyFiles)
        {
            m_Unit.file(file.first, file.second);
        }
        MediumBuilder medium(m_Medium);
        if (c.change)
        {
            c.change(medium);
        }
        const std::string text = c.edit ? c.edit(medium.text()) : medium.text();
        const Outcome outcome = run(text);
        EXPECT_EQ(c.valid ? "" : INVALID_SIGNATURE, outcome.m_Error);
    }
}

TEST_F(MetaInfoChecksTest, EveryKeyFileLocationIsTriedInTurnAndEachAsksForTheRootKey)
{
    // With no key file anywhere all locations fail and the whole search shows in the log.
    TestFiles::run("rm", {"-rf", "/orv/etc/fenu_keys"});
    LogCapture capture;
    EXPECT_EQ(INVALID_SIGNATURE, run().m_Error);
    const std::vector<std::string> messages = capture->getMessages();
    std::vector<std::string> tried;
    for (const std::string& message : messages)
    {
        // Keeps the attempts and their failures in the order logged and leaves other messages out.
        if (message.compare(0, 4, "Try ") == 0 || message == "file couldn't be opened")
        {
            tried.push_back(message);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Try metainfo key file from emmc.", "file couldn't be opened",
                                        "Try metainfo key file from image.", "file couldn't be opened",
                                        "Try metainfo key file from temporary location.",
                                        "file couldn't be opened"}),
              tried);
    // The root key is asked for once per location, even where the file could not be opened.
    EXPECT_EQ(3, m_RootRequests);
}

TEST_F(MetaInfoChecksTest, ThePlanKeepsTheWordsOfTheNumberedSignatureKeys)
{
    // Builds the expected words from the 128 signature bytes, the first byte of each four being
    // the highest. A block is 16 bytes, that is four words. With firstBlock 1, word 0 comes from
    // bytes 16 to 19, and words 28 to 31 stay 0 because no bytes are left for them.
    const auto wordsOf = [](const Bytes& signature, size_t firstBlock)
    {
        std::vector<uint32_t> words(32, 0);
        for (size_t i = 0; i + 4 * firstBlock < 32; ++i)
        {
            const size_t at = 4 * (i + 4 * firstBlock);
            words[i] = uint32_t(signature[at]) << 24 | uint32_t(signature[at + 1]) << 16 |
                       uint32_t(signature[at + 2]) << 8 | signature[at + 3];
        }
        return words;
    };
    // Signing the same bytes again must give the same signature as in the description, or the
    // comparison would mean nothing.
    const Bytes signature = metainfoKey().sign(m_Medium.signedPart());
    EXPECT_EQ(wordsOf(signature, 0), run().m_Words);
    // "signature" holds block 0 and takes no word; "signature1" to "signature7" hold blocks 1 to 7.
    MediumBuilder alternative(m_Medium);
    alternative.alternativeSignatureNumbering();
    EXPECT_EQ(wordsOf(signature, 1), run(alternative.text()).m_Words);
}

TEST_F(MetaInfoChecksTest, AnExceptionListSignedWithTheMetainfoKeyMayWaiveTheSignatureForItsUnits)
{
    // A list takes effect only when it is signed with the metainfo key, covers the unit's string
    // and asks for skipping. A question mark stands for one character: eight of them match the
    // final 12345678. With an empty string the list is ignored, whatever it covers.
    const struct
    {
        const char* name;
        const TestSigningKey* signer; // nullptr: no list
        std::vector<std::string> units;
        bool skip;
        std::string pelix;
        bool accepted;
        const char* log;
    } cases[] = {
        {"covering and skipping",
         &metainfoKey(),
         {PELIX},
         true,
         PELIX,
         true,
         "SkipSignatureCheck = \"true\", will not check signature of metainfo2.txt file."},
        {"covering by wildcard",
         &metainfoKey(),
         {"ABC-DEF01.02.12????????"},
         true,
         PELIX,
         true,
         "Exception list covers PELIX string, consider exception list."},
        {"covering, not skipping",
         &metainfoKey(),
         {PELIX},
         false,
         PELIX,
         false,
         "SkipSignatureCheck = \"false\", will check signature of metainfo2.txt file."},
        {"another unit",
         &metainfoKey(),
         {"XYZ-DEF01.02.1212345678"},
         true,
         PELIX,
         false,
         "Exception list does not cover PELIX string, ignore exception list."},
        {"unit without a string",
         &metainfoKey(),
         {PELIX},
         true,
         "",
         false,
         "PELIX string is empty, ignore exception list."},
        {"signed with another key",
         &otherKey(),
         {PELIX},
         true,
         PELIX,
         false,
         "Signature of exception list is invalid."},
        {"no list", nullptr, {}, true, PELIX, false, "No valid exception list available."},
    };
    MediumBuilder medium(m_Medium);
    // With no signature in the description, only the list can make a run pass.
    medium.unsignedDescription();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The list of the row before must not cover this one.
        TestFiles::run("rm", {"-rf", "/orv/etc/slist"});
        if (c.signer != nullptr)
        {
            m_Unit.exceptionList(*c.signer, c.units, c.skip);
        }
        LogCapture capture;
        const Outcome outcome = run(medium.text(), c.pelix);
        EXPECT_EQ(c.accepted ? "" : INVALID_SIGNATURE, outcome.m_Error);
        // Refused rows share one error, so only the log shows that the list was ignored for the
        // expected reason.
        EXPECT_TRUE(capture->contains(c.log));
        if (c.accepted)
        {
            // No signature was read, so the words stay 32 zeros.
            EXPECT_EQ(std::vector<uint32_t>(32, 0), outcome.m_Words);
        }
    }
}

TEST_F(MetaInfoChecksTest, OnlyAPersonalPoiContainerThatStaysInItsFolderGoesUnsigned)
{
    // Must name the section made by the fileModule call in the loop, with the same device, name,
    // version and type. Otherwise the key changes would miss that module.
    const std::string poi = MediumBuilder::sectionName("personalpoi", "poi", 1, "File");
    const std::string invalidPath = MetaInfoChecks::TEXT_INVALID_PATH;
    // Two kinds of refusal: a section or script key outside the permitted kinds takes the
    // exemption away, so the absent signature is reported; a path that breaks the rules is
    // reported as such. A source starts four folders below the release (device, module, version,
    // default), so the fifth parent step leaves it. In lists each entry counts, not only the
    // first.
    const struct
    {
        const char* name;
        std::function<void(MediumBuilder&)> change;
        std::string error; // "" passes without a signature
    } cases[] = {
        {"common, personalpoi, a module and a release entry",
         [](MediumBuilder& m) {
             m.section("common_Release_1", {{"name", "R"}, {"path", "r"}});
         },
         ""},
        {"signed as well", [](MediumBuilder& m) { m.unsignedDescription(false); }, ""},
        {"a delete module",
         [](MediumBuilder& m)
         { m.deleteModule("personalpoi", "old", 1, "DeleteFiles", {"/orv/poi/a;/orv/poi/b"}); },
         ""},
        {"a module named common of another device",
         [](MediumBuilder& m) { m.fileModule("cpuplus", "commonlib", 1, "/orv/lib/libc.so", "x"); },
         INVALID_SIGNATURE},
        {"a section holding personalpoi", [](MediumBuilder& m) { m.section("personalpoiX"); },
         INVALID_SIGNATURE},
        {"personalpoi written in capitals",
         [](MediumBuilder& m) { m.section("PersonalPOI\\x\\1\\default\\File"); }, INVALID_SIGNATURE},
        {"a module type of no parser",
         [](MediumBuilder& m) { m.section("personalpoi\\poi\\1\\default\\Script"); }, INVALID_SIGNATURE},
        {"a release entry without number", [](MediumBuilder& m) { m.section("common_Release_x"); },
         INVALID_SIGNATURE},
        {"a pre-script", [](MediumBuilder& m) { m.script("personalpoi", false, "run.sh", "#!/bin/sh\n"); },
         INVALID_SIGNATURE},
        {"a post-script key in lower case",
         [](MediumBuilder& m) { m.key("personalpoi", "scriptpost", "run.sh"); }, INVALID_SIGNATURE},
        {"a source leaving the release",
         [&](MediumBuilder& m) { m.key(poi, "Source", "../../../../../orv/etc/x"); }, invalidPath},
        {"a source leaving by backslashes",
         [&](MediumBuilder& m) { m.key(poi, "Source", "..\\..\\..\\..\\..\\x"); }, invalidPath},
        {"a module folder leaving the release",
         [](MediumBuilder& m) {
             m.section("personalpoi\\..\\1\\default\\File", {{"Source", "x"}});
         },
         invalidPath},
        {"a destination with a parent step",
         [&](MediumBuilder& m) { m.key(poi, "Destination", "/orv/poi/../bin/karvex"); }, invalidPath},
        {"a delete path before copy",
         [&](MediumBuilder& m) { m.key(poi, "DeleteFilesBeforeCopy", "/orv/poi/a;/orv/../etc"); },
         invalidPath},
        {"a later delete entry",
         [](MediumBuilder& m) {
             m.deleteModule("personalpoi", "old", 1, "DeleteDirs", {"/orv/poi/a", "/orv/poi/.."});
         },
         invalidPath},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MediumBuilder medium(m_Medium);
        // Each row starts from an unsigned container that would pass on its own; its change then
        // adds to it or alters it.
        medium.unsignedDescription().section("personalpoi", {{"Version", "1"}});
        medium.fileModule("personalpoi", "poi", 1, "/orv/poi/user.poi", "points");
        c.change(medium);
        // The count runs on over the rows, so it is set back before each run.
        m_RootRequests = 0;
        LogCapture capture;
        const Outcome outcome = run(medium.text());
        EXPECT_EQ(c.error, outcome.m_Error);
        if (c.error.empty())
        {
            EXPECT_TRUE(outcome.m_Skipped);
            // No key request and no key file read: the signature was really skipped, also in the
            // row where a valid one is present.
            EXPECT_EQ(0, m_RootRequests);
            EXPECT_FALSE(capture->contains("key successfully read from file"));
            EXPECT_TRUE(capture->contains("parseCommonSection Signature is skipped."));
        }
    }
}

// The root key from the stand-in trusted-services process as a child process, over a bus
// manager in this process; the unit's envelope key burnt into the simulated fuses.
class MetaInfoChecksStandInTest : public ::testing::Test
{
protected:
    // Port 0 lets the system choose a free one, so the front end must be started before its port
    // can go into the address. The envelope key then goes to both sides, as fuse words for this
    // process and as a file for the child; differing keys would keep them from understanding each
    // other.
    MetaInfoChecksStandInTest()
        : m_Facts(0, 1, 1), m_Medium(RELEASE, metainfoKey()), m_FrontEnd(m_Manager, 0), m_Unit(&m_Serializer)
    {
        m_FrontEnd.start();
        m_Url = "tcp://127.0.0.1:" + std::to_string(m_FrontEnd.getPort());
        const std::string envelopeKey = "karvex-test-key!";
        SimulatedOcotp& ocotp = SimulatedOcotp::getInstance();
        // Four characters go into one word, the first in the lowest byte: characters 0 to 3 fill
        // bits 0 to 31 of word 0. The key's length has to cover all fuse words, as the string is
        // indexed without a check.
        for (uint32_t word = 0; word < SecureCommunicationProxyIMX6::KEY_FUSE_WORDS; ++word)
        {
            uint32_t value = 0;
            for (uint32_t b = 0; b < 4; ++b)
            {
                value |= static_cast<uint32_t>(static_cast<uint8_t>(envelopeKey[4 * word + b])) << (8 * b);
            }
            ocotp.setFuseWord(SecureCommunicationProxyIMX6::KEY_FUSE_ADDRESS + word, value);
        }
        m_EnvelopeKeyFile = m_Keys.write("seccom.key", envelopeKey);
        m_FprkFile = m_Keys.write("fprk.pem", rootKey().toPem());
        m_BprkFile = m_Keys.write("bprk.pem", otherKey().toPem());
        m_Medium.common("Variant", m_Facts.getHandle().getVariantId());
        // The builder may go at once; the key file it wrote stays on disk until the cleaner runs.
        UnitTreeBuilder().metainfoKeyFile(metainfoKey(), rootKey());
    }

    // The fuses are one shared instance, so a key left in them would reach the tests that follow.
    ~MetaInfoChecksStandInTest() override { SimulatedOcotp::getInstance().reset(); }

    // Starts the child with the bus address and key files plus the given switches, then connects
    // this side.
    void startStandIn(const std::vector<std::string>& switches)
    {
        std::vector<std::string> arguments = {m_Url,      "--key",  m_EnvelopeKeyFile, "--fprk",
                                              m_FprkFile, "--bprk", m_BprkFile};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        m_pStandIn = std::make_unique<ChildProgram>(
            ChildProgram::builtProgram("sim/trustedsvc/karvex-trustedsvc"), arguments);
        std::string line;
        // Blocks until the child reports ready, so that the first key request finds it on the bus.
        // The loop also ends when the child's output ends, and the connection is then tried all
        // the same.
        while (m_pStandIn->readLine(line) && line.compare(0, 23, "karvex-trustedsvc ready") != 0)
        {
        }
        m_Unit.connect("ZURU", m_Url.c_str(), false);
    }

    // The error of the signature step over the medium, the root key asked for as the product
    // asks; with a fake clock, fake time moves on while the key's sender waits on it.
    std::string checkSignature(orv::common::time::FakeClock* pClock = nullptr)
    {
        // Variant and checksum are left out here, so an error can only come from reading the
        // description or from the signature step.
        IniMap map("", false);
        MetaInfoParser parser{IniSyntax()};
        readMetaInfoFile(parser, m_Medium.write(), map);
        // A new proxy is made for each request, and the step asks once per key file location, so a
        // silent child is waited for each time.
        const MetaInfoChecks checks(map, m_Facts.getHandle(),
                                    [this]
                                    {
                                        TrustedKeyProxy proxy(m_Unit, m_Serializer);
                                        return proxy.getTrustedKey(TrustedKeyProxy::FPRK);
                                    });
        // Atomic, because the caller thread sets it while this thread reads it.
        std::atomic<bool> finished(false);
        std::string error;
        // The check blocks while it waits for the key. It needs a thread of its own so that this
        // one can move the fake clock on; on a single thread the time-out would not come.
        std::thread caller(
            [&]
            {
                try
                {
                    checks.checkMetaFileSignature(parser, PELIX, false);
                }
                catch (const std::exception& e)
                {
                    // An exception leaving the thread function would end the whole process, so it
                    // is turned into text here.
                    error = e.what();
                }
                finished = true;
            });
        if (pClock != nullptr)
        {
            orv::test::driveFakeTime(*pClock,
                                     orv::velmora::cryptolib::SecureCommunicationClient::SenderThread::NAME,
                                     1000, [&] { return finished.load(); });
        }
        // Only after the join may the error text be read, since the other thread writes it without
        // a lock.
        caller.join();
        return error;
    }

    // Declared first and so destroyed last: the folders go only after the other members are gone.
    UnitCleaner m_Cleaner;
    HardwareFacts m_Facts;
    MediumBuilder m_Medium;
    orv::test::TemporaryDirectory m_Keys;
    std::string m_EnvelopeKeyFile;
    std::string m_FprkFile;
    std::string m_BprkFile;
    // The front end refers to the manager, so the manager is declared before it and outlives it.
    orv::sim::busmgr::BusManager m_Manager;
    orv::sim::busmgr::TcpFrontEnd m_FrontEnd;
    std::string m_Url;
    std::unique_ptr<ChildProgram> m_pStandIn;
    orv::communication::OrvEventSerializer m_Serializer;
    // Destroyed first, while the serializer it points to, the child and the bus still exist.
    orv::communication::CommunicationClient m_Unit;
};

TEST_F(MetaInfoChecksStandInTest, AKeyFileSignedWithTheRootKeyOfTheTrustedServicesVerifiesTheRelease)
{
    startStandIn({});
    // An empty error means that the root key fetched from the child verified the key file, whose
    // key then verified the description.
    EXPECT_EQ("", checkSignature());
}

// Each key file location waits out one session of a silent process, then the check fails.
TEST_F(MetaInfoChecksStandInTest, ASilentTrustedServicesProcessCostsOneSessionTimeOutPerLocation)
{
    // Has to exist before the check starts its waits. It replaces time in this process only; the
    // child runs on by itself.
    orv::common::time::FakeClock clock;
    const uint64_t start = clock.nowMillis();
    // With this switch the child still starts and reports ready but leaves requests unanswered, so
    // the time-outs come from silence and not from a failed connection.
    startStandIn({"--no-answer"});
    const std::string error = checkSignature(&clock);
    EXPECT_EQ(INVALID_SIGNATURE, error);
    // Three locations make three waits in a row. The bound is a lower one, as fake time may run
    // past the last time-out before the check is seen to have finished.
    EXPECT_GE(clock.nowMillis() - start, 3 * uint64_t(SecureCommunicationProxyIMX6::DEFAULT_SESSION_TIMEOUT));
}

} // namespace
