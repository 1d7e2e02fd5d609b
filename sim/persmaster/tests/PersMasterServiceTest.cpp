/*
 * Drives PersMasterService inside the test process: PersMessage builds the request bytes, handle()
 * returns the reply, and the helpers take status and value out of it. Services built from the same
 * options() share one store file in the fixture's folder, which is how a restart is played
 * through. Tests that really store create the var folder first. The last test needs no service and
 * checks PersValueFile alone, its error messages as well as the way from text to values and back.
 */
#include "sim/persmaster/PersMasterService.h"

#include "bus/persistence/common/PersMessage.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace
{

using orv::sim::persmaster::PersMasterService;
using orv::sim::persmaster::PersValueFile;
using orv::sim::persmaster::Values;
using orv::velmora::persistence::common::PersistenceKey;
using orv::velmora::persistence::common::PersistenceKeyConfig;
using orv::velmora::persistence::common::PersistenceKeyStatus;
using orv::velmora::persistence::common::PersMessage;
using Bytes = std::vector<uint8_t>;

class PersMasterServiceTest : public ::testing::Test
{
protected:
    // The path is the same on every call within a test, so a second service finds what the first
    // one stored.
    PersMasterService::Options options() const
    {
        PersMasterService::Options result;
        result.m_StorePath = m_Dir.file("var/store.txt");
        return result;
    }

    static int32_t storeStatus(PersMasterService& service, uint32_t ns, uint32_t key,
                               const std::string& value)
    {
        const auto reply = service.handle(PersMessage::makeStoreRequest(ns, key, value.data(), value.size()));
        int32_t status = -1;
        // The && keeps a missing reply from being dereferenced; the check then fails and the
        // status stays at -1.
        EXPECT_TRUE(reply && PersMessage::readStatus(reply->data(), reply->size(), status));
        return status;
    }

    // Status and value bytes of a load.
    static std::pair<int32_t, std::string> load(PersMasterService& service, uint32_t ns, uint32_t key)
    {
        const auto reply = service.handle(PersMessage::makeLoadRequest(ns, key));
        int32_t status = -1;
        EXPECT_TRUE(reply && PersMessage::readStatus(reply->data(), reply->size(), status));
        // Everything behind the reply header is the value. A std::string built from iterators
        // keeps zero bytes, which the restart test needs.
        return {status, std::string(reply->begin() + PersMessage::REPLY_HEADER_SIZE, reply->end())};
    }

    orv::test::TemporaryDirectory m_Dir;
};

TEST_F(PersMasterServiceTest, StoredValueSurvivesARestartAndInitialValuesDoNotOverwriteIt)
{
    ::mkdir(m_Dir.file("var").c_str(), 0755);
    // The first value is overwritten below, the second is left alone, so the restart shows both
    // outcomes.
    const Values initial = PersValueFile::parse("0x02CC0121 401 \"initial\"\n7 8 hex:00ff\n", "initial");
    {
        PersMasterService service(options(), initial);
        EXPECT_EQ(std::make_pair(0, std::string("initial")), load(service, 0x02CC0121, 401));
        // The length 9 is given because the text contains a zero byte: 3 + 1 + 5 characters.
        // Without it the string would end after "new".
        EXPECT_EQ(0, storeStatus(service, 0x02CC0121, 401, std::string("new\0value", 9)));
    }
    // Gets the same initial values again. For key 401 the stored value must win, while 7 8 still
    // has its initial bytes 00 ff.
    PersMasterService restarted(options(), initial);
    EXPECT_EQ(std::make_pair(0, std::string("new\0value", 9)), load(restarted, 0x02CC0121, 401));
    EXPECT_EQ(std::make_pair(0, std::string("\0\xff", 2)), load(restarted, 7, 8));
    // Key 9 is neither stored nor among the initial values, so the status says so and no value
    // bytes follow.
    EXPECT_EQ(std::make_pair(PersMessage::STATUS_NO_VALUE, std::string()), load(restarted, 7, 9));
}

TEST_F(PersMasterServiceTest, SoftwareVersionIsRefusedWithoutAValidHardwarePartNumber)
{
    ::mkdir(m_Dir.file("var").c_str(), 0755);
    // Key 406 holds the part number that decides whether key 403 may be stored. Refused are a
    // missing number, eleven bytes that are 0x31 and ten zeros, and a text of only ten characters;
    // the same text padded with a blank to eleven passes.
    const struct
    {
        const char* m_pInitial;
        int32_t m_Status;
    } cases[] = {
        {"", PersMessage::STATUS_STORE_REFUSED},
        {"0x80000000 406 hex:3100000000000000000000\n", PersMessage::STATUS_STORE_REFUSED},
        {"0x80000000 406 \"5K0035000B\"\n", PersMessage::STATUS_STORE_REFUSED},
        {"0x80000000 406 \"5K0035000B \"\n", PersMessage::STATUS_SUCCESS},
    };
    for (const auto& c : cases)
    {
        ::unlink(options().m_StorePath.c_str());
        // Stored values win over initial ones, so each case begins without a store file; otherwise
        // an earlier case could decide this one.
        PersMasterService service(options(), PersValueFile::parse(c.m_pInitial, "initial"));
        EXPECT_EQ(c.m_Status, storeStatus(service, 0x80000000, 403, "0815")) << c.m_pInitial;
        // A refused store must leave nothing behind: the load then finds no value.
        EXPECT_EQ(c.m_Status == 0 ? 0 : PersMessage::STATUS_NO_VALUE, load(service, 0x80000000, 403).first);
    }
}

// Covers the three switches at the level of handle(): a fixed status for one key, no answer, and a
// shortened reply.
TEST_F(PersMasterServiceTest, TestSwitches)
{
    PersMasterService::Options fixed = options();
    fixed.m_HasFixedStatus = true;
    fixed.m_FixedKey = PersistenceKey(0x80000001, 0);
    fixed.m_FixedStatus = 17;
    PersMasterService fixedService(fixed, {});
    EXPECT_EQ(17, storeStatus(fixedService, 0x80000001, 0, "Q\x03\xff\xff"));
    EXPECT_EQ(17, load(fixedService, 0x80000001, 0).first);
    // Key 6 lies in the same namespace but is not the fixed key, so it gets the ordinary status
    // for a missing value.
    EXPECT_EQ(PersMessage::STATUS_NO_VALUE, load(fixedService, 0x80000001, 6).first);
    // Only the namespace is set; the expected 17 relies on the default key being the fixed key 0.
    PersistenceKeyConfig item;
    item.m_Namespace = 0x80000001;
    const auto configured = fixedService.handle(PersMessage::makeConfigureRequest({item, item}));
    ASSERT_TRUE(configured);
    std::vector<PersistenceKeyStatus> records;
    ASSERT_TRUE(PersMessage::readConfigureReply(configured->data(), configured->size(), records));
    // The same item sent twice gives two records, so duplicates are not merged. ASSERT stops the
    // test before records[0] is touched if the count is wrong.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(17, records[0].m_Status);

    PersMasterService::Options silent = options();
    silent.m_NoAnswer = true;
    // No answer means that handle() returns an empty result, not a reply with an error status.
    EXPECT_FALSE(PersMasterService(silent, {}).handle(PersMessage::makeLoadRequest(1, 2)));

    PersMasterService::Options cut = options();
    cut.m_ShortReply = 8;
    const auto reply = PersMasterService(cut, {}).handle(PersMessage::makeLoadRequest(1, 2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(8u, reply->size());
}

TEST_F(PersMasterServiceTest, ValueFileErrorsNameTheLine)
{
    // In order: a value that is neither text nor hex, a namespace that is no number, an odd count
    // of hex digits, a missing closing quote, and a key of 2^32, one more than 32 bits hold.
    const char* bad[] = {"1 2 3\n", "x 2 \"v\"\n", "1 2 hex:abc\n", "1 2 \"open\n", "1 0x100000000 \"v\"\n"};
    for (const char* text : bad)
    {
        try
        {
            // The comment and the blank line are skipped but still counted, which puts the bad
            // line at number 3.
            PersValueFile::parse(std::string("# comment\n\n") + text, "values.txt");
            ADD_FAILURE() << text;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_NE(std::string::npos, std::string(error.what()).find("values.txt line 3")) << error.what();
        }
    }
    // Text runs from the first to the last double quote, so the two quotes in the middle belong to
    // the value. A bare hex: is a value of no bytes.
    const Values values = PersValueFile::parse("1 2 \"a \"\"b\"\n3 4 hex:\n", "ok");
    EXPECT_EQ((Bytes{'a', ' ', '"', '"', 'b'}), values.at(PersistenceKey(1, 2)));
    // Formatting and parsing again must give equal values, including the inner quotes and the
    // empty value.
    EXPECT_EQ(values, PersValueFile::parse(PersValueFile::format(values), "formatted"));
}

} // namespace
