/*
 * Builds HardwareVersionInfoImpl from fake GPIO pins, persistence and an eeprom.ini, and checks
 * the facts, the calls made and the lines logged. The constructor does the gathering: it reads the
 * pins, takes the variant's word from the tables and narrows it by brand and region. Those come
 * from persistence, with a second load after a failure, or from eeprom.ini when persistence holds
 * no value; if both loads fail, the table word stays as it is. The two spare part numbers are
 * loaded last. Other tests call the static eeprom.ini readers directly or run against the
 * in-process persistence client.
 */
#include "state/HardwareVersionInfoImpl.h"

#include "bus/persistence/common/PersMessage.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/HardwareVariantTables.h"
#include "state/HardwareVersionInfo.h"
#include "state/api/PersistenceKeys.h"
#include "state/testsupport/FakeGpioPins.h"
#include "state/testsupport/FakePersistence.h"
#include "state/testsupport/InProcessPersistenceClient.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::logging::LogEvent;
using orv::test::TemporaryDirectory;
using orv::velmora::common::HardwareInfoSources;
using orv::velmora::common::HardwareVersionInfo;
using orv::velmora::common::HardwareVersionInfoImpl;
using orv::velmora::common::test::FakeGpioPins;
using orv::velmora::common::test::FakePersistence;
using orv::velmora::persistence::common::PersistenceKey;
using orv::velmora::persistence::common::PersMessage;
using orv::velmora::system::swdownload::testsupport::InProcessPersistenceClient;
namespace variant = orv::velmora::common::variant;

namespace keys = orv::velmora::system::swdownload::persistencekeys;

namespace
{

const uint32_t VARIANT_NS = keys::STATE_NAMESPACE;
const uint32_t VARIANT_KEY = 4;
// Key 406 in this namespace answers for the hardware spare part number and key 405 for the
// software one.
const uint32_t PART_NS = keys::PART_NUMBER_NAMESPACE;
const int32_t NO_VALUE = PersMessage::STATUS_NO_VALUE;
const uint64_t ALL = variant::ALL_BITS;
const char* const NO_FILE = nullptr;

// The persisted variant data with brand code and region code in bytes 2 and 3.
FakePersistence::Answer variantData(uint8_t brand, uint8_t region)
{
    // A brand code becomes its mask bit when shifted left by 5 and a region code by 11: 4 and 4
    // give 0x80 for mave and 0x2000 for RoA. The first two bytes are non-zero so that reading the
    // wrong byte can show.
    return FakePersistence::Answer{0, {0xAA, 0xBB, brand, region}};
}

FakePersistence::Answer failure(int32_t status)
{
    return FakePersistence::Answer{status, {}};
}

// pin0 is the version, pin1 the variant and pin2 the variant's low bit. With present false the
// pins are set all the same, and the expected zeros show that they are not used.
struct Board
{
    bool present;
    int32_t pin0;
    int32_t pin1;
    int32_t pin2;
};

// Everything the facts are gathered from, and a fresh instance over it.
class Unit
{
public:
    Unit(const Board& board, const std::vector<FakePersistence::Answer>& variantAnswers,
         const char* eepromIni)
        : m_Gpio(board.present)
    {
        m_Gpio.setPin(0, board.pin0);
        m_Gpio.setPin(1, board.pin1);
        m_Gpio.setPin(2, board.pin2);
        m_Persistence.setAnswers(VARIANT_NS, VARIANT_KEY, variantAnswers);
        m_IniPath = eepromIni != nullptr ? m_Root.write("eeprom.ini", eepromIni) : m_Root.file("eeprom.ini");
    }

    // The pins and persistence are passed by address, so the Unit must live at least until the
    // constructor has gathered its facts.
    HardwareVersionInfoImpl build()
    {
        return HardwareVersionInfoImpl(HardwareInfoSources{&m_Gpio, &m_Persistence}, m_IniPath);
    }

    FakeGpioPins m_Gpio;
    FakePersistence m_Persistence;
    TemporaryDirectory m_Root;
    std::string m_IniPath;
};

TEST(HardwareVersionInfoImplTest, initialisation)
{
    // For variant 34 the table word is 0x0EBB6509A9, whose brand field 0x1A0 allows ZQ, mave and
    // bremt. ZQ keeps 0x20 of it and clears bits 24, 29 and 34, which gives 0x0A9A650829. mave
    // keeps 0x80, with bits 24 and 29 in place of 25 and 28; bremt keeps 0x100, with bit 34 in
    // place of 35. Brand code 2 is 0x40, outside the field, so the field stays 0x1A0 instead of
    // becoming empty.
    const struct
    {
        const char* name;
        Board board;
        std::vector<FakePersistence::Answer> variantAnswers;
        // Decides when persistence holds no value or gives a zero brand code. Two other failures
        // leave it unused: that row expects 17206, the id of ZQ in EU, although its file says
        // bremt. A syntax error drops the whole file, including the good region line before it.
        const char* eepromIni;
        uint32_t version;
        // Variant 12 suits the rows about sources because it has no row in the tables: its word
        // starts as ALL_BITS, so the bit of the brand and region found is there to keep.
        uint32_t variant;
        const char* variantId;
        // With pins 0 and 1 at 0 the word starts at 0. Bits 28 and 33 are then still set, giving
        // 0x0210000000, while the brand and region fields stay empty because there is nothing to
        // choose from.
        uint64_t codingWord;
        // False means that both loads failed, not that defaults were used: with no persisted value
        // and no file the result is ZQ in EU and this is still true.
        bool brandAndRegionRead;
    } cases[] = {
        {"no GPIO server: variant 0 with its table word",
         {false, 5, 34, 1},
         {variantData(1, 1)},
         NO_FILE,
         0,
         0,
         "17206",
         0x0A9A650829,
         true},
        {"pins 0 and 1 read 0: only the rewritten bits",
         {true, 0, 0, 1},
         {variantData(1, 1)},
         NO_FILE,
         0,
         0,
         "17206",
         0x0210000000,
         true},
        {"pin 2 gives the low variant bit",
         {true, 3, 3, 0},
         {variantData(1, 1)},
         NO_FILE,
         3,
         2,
         "17202",
         0x0A55650832,
         true},
        {"variant 34, ZQ: MOST bit 25 and bit 35 alone",
         {true, 1, 34, 0},
         {variantData(1, 1)},
         NO_FILE,
         1,
         34,
         "17206",
         0x0A9A650829,
         true},
        {"variant 34, mave: bits 24 and 29",
         {true, 1, 34, 0},
         {variantData(4, 1)},
         NO_FILE,
         1,
         34,
         "47203",
         0x0AA9650889,
         true},
        {"variant 34, bremt: bit 34 alone",
         {true, 1, 34, 0},
         {variantData(8, 1)},
         NO_FILE,
         1,
         34,
         "37206",
         0x069A650909,
         true},
        {"brand not allowed: field kept, id from the brand",
         {true, 1, 34, 0},
         {variantData(2, 1)},
         NO_FILE,
         1,
         34,
         "47203",
         0x06A96509A9,
         true},
        {"variant 60 with mave in RoA",
         {true, 2, 60, 0},
         {variantData(4, 4)},
         NO_FILE,
         2,
         60,
         "-----",
         0xFFFFFFFDFDBFA09F,
         true},
        {"variant 3 with mave in RoA",
         {true, 2, 3, 1},
         {variantData(4, 4)},
         NO_FILE,
         2,
         3,
         "27233",
         0x0999652089,
         true},
        {"status 5: eeprom.ini decides",
         {true, 1, 12, 0},
         {failure(NO_VALUE)},
         "[Variant]\nregion = RoA\nbrand = bremt\n",
         1,
         12,
         "-----",
         0xFFFFFFFDDFBFA11F,
         true},
        {"zero brand code: eeprom.ini decides",
         {true, 1, 12, 0},
         {variantData(0, 4)},
         "[Variant]\nregion = RoA\nbrand = bremt\n",
         1,
         12,
         "-----",
         0xFFFFFFFDDFBFA11F,
         true},
        {"no brand anywhere: ZQ in EU",
         {true, 1, 12, 0},
         {failure(NO_VALUE)},
         NO_FILE,
         1,
         12,
         "-----",
         0xFFFFFFFFDF7F883F,
         true},
        {"broken eeprom.ini: ZQ in EU",
         {true, 1, 12, 0},
         {failure(NO_VALUE)},
         "[Variant]\nregion = RoA\nbroken\n",
         1,
         12,
         "-----",
         0xFFFFFFFFDF7F883F,
         true},
        {"second load answers",
         {true, 1, 34, 0},
         {failure(6), variantData(8, 1)},
         NO_FILE,
         1,
         34,
         "37206",
         0x069A650909,
         true},
        {"second load has no value",
         {true, 1, 12, 0},
         {failure(42), failure(NO_VALUE)},
         "[Variant]\nregion = RoA\nbrand = bremt\n",
         1,
         12,
         "-----",
         0xFFFFFFFDDFBFA11F,
         true},
        {"two failed loads: table word, id of ZQ in EU",
         {true, 1, 34, 0},
         {failure(42), failure(6)},
         "[Variant]\nbrand = bremt\n",
         1,
         34,
         "17206",
         0x0EBB6509A9,
         false},
        {"variant 47 without brand and region",
         {true, 1, 47, 1},
         {failure(NO_VALUE)},
         NO_FILE,
         1,
         47,
         "17224",
         0x0A55650832,
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Unit unit(c.board, c.variantAnswers, c.eepromIni);
        const HardwareVersionInfoImpl facts = unit.build();
        EXPECT_EQ(c.version, facts.getVersion());
        EXPECT_EQ(c.variant, facts.getVariant());
        EXPECT_EQ(c.variantId, facts.getVariantId());
        EXPECT_EQ(c.codingWord, facts.getCodingWord()) << std::hex << facts.getCodingWord();
        EXPECT_EQ(c.brandAndRegionRead, facts.hasBrandAndRegion());
    }
}

TEST(HardwareVersionInfoImplTest, boardPinsRead)
{
    // Pin 2 is read just when pin 0 or pin 1 is non-zero; otherwise the variant stays 0 whatever
    // pin 2 holds. A failed connect is tried once, with no reads and no disconnect to match it.
    const struct
    {
        Board board;
        std::vector<uint32_t> reads;
    } cases[] = {
        {{false, 1, 2, 3}, {}},
        {{true, 0, 0, 1}, {0, 1}},
        {{true, 0, 5, 1}, {0, 1, 2}},
        {{true, 4, 0, 1}, {0, 1, 2}},
    };
    for (const auto& c : cases)
    {
        Unit unit(c.board, {}, NO_FILE);
        unit.build();
        EXPECT_EQ(c.reads, unit.m_Gpio.getReads());
        EXPECT_EQ(1, unit.m_Gpio.getConnects());
        EXPECT_EQ(c.board.present ? 1 : 0, unit.m_Gpio.getDisconnects());
    }
}

TEST(HardwareVersionInfoImplTest, eachReadOpensItsOwnClientAndWaitsTheClientDefault)
{
    Unit unit({true, 1, 34, 0}, {variantData(1, 1)}, NO_FILE);
    // Both part numbers get an answer at once, because a failed load is repeated and would make
    // the list longer than the six calls expected.
    unit.m_Persistence.setAnswers(PART_NS, 405, {FakePersistence::Answer{0, std::vector<uint8_t>(11, '1')}});
    unit.m_Persistence.setAnswers(PART_NS, 406, {FakePersistence::Answer{0, std::vector<uint8_t>(11, '2')}});
    unit.build();

    // The variant data and the two part numbers each open their own client under the same id; zero
    // open sessions afterwards shows that all three were closed again.
    EXPECT_EQ(std::vector<uint32_t>(3, HardwareVersionInfoImpl::PERSISTENCE_CLIENT_ID),
              unit.m_Persistence.getOpenedClients());
    EXPECT_EQ(0, unit.m_Persistence.getOpenSessions());
    const auto& calls = unit.m_Persistence.getCalls();
    // The check has to end the test on failure, as the loop below indexes expected, which has six
    // entries, by the number of calls.
    ASSERT_EQ(6u, calls.size());
    const struct
    {
        const char* kind;
        uint32_t nameSpace;
        uint32_t key;
    } expected[] = {
        {"configure", VARIANT_NS, VARIANT_KEY},
        {"load", VARIANT_NS, VARIANT_KEY},
        {"configure", PART_NS, 406},
        {"load", PART_NS, 406},
        {"configure", PART_NS, 405},
        {"load", PART_NS, 405},
    };
    for (size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_EQ(expected[i].kind, calls[i].kind) << i;
        EXPECT_EQ(expected[i].nameSpace, calls[i].nameSpace) << i;
        EXPECT_EQ(expected[i].key, calls[i].key) << i;
        EXPECT_EQ(-1, calls[i].timeoutMs) << i;
    }
    const auto keys = unit.m_Persistence.getConfiguredKeys();
    ASSERT_EQ(3u, keys.size());
    EXPECT_EQ(2, keys[0].m_Mode);
    EXPECT_EQ(4u, keys[0].m_Size);
    EXPECT_EQ(0x254, keys[0].m_Attributes);
    for (size_t i = 1; i < keys.size(); ++i)
    {
        EXPECT_EQ(2, keys[i].m_Mode);
        EXPECT_EQ(11u, keys[i].m_Size);
        EXPECT_EQ(0xD4, keys[i].m_Attributes);
    }
}

// The level and text of every record of the channel, in order.
std::vector<std::string> linesOf(const LogCapture& capture, const std::string& channel)
{
    std::vector<std::string> lines;
    for (const LogEvent& event : capture->getEvents())
    {
        // Records of other channels are left out, so that a test can compare the whole list
        // exactly.
        if (event.m_LoggerName == channel)
        {
            lines.push_back(std::to_string(event.m_Level) + " " + event.m_Message);
        }
    }
    return lines;
}

TEST(HardwareVersionInfoImplTest, persistenceFailuresAreLogged)
{
    // A missing value, status 5, ends the variant read after one load. Another status leads to a
    // second load, and if that fails with such a status too, its line has level 5 instead of 4.
    // When configure is refused, the trace is one level 5 line per key, in the order 4, 406, 405.
    const struct
    {
        std::vector<FakePersistence::Answer> answers;
        bool configureOk;
        std::vector<std::string> lines;
    } cases[] = {
        {{variantData(1, 1)}, true, {}},
        {{failure(NO_VALUE)}, true, {"4 can't read hw variant from persistence with status 5."}},
        {{failure(42), failure(NO_VALUE)},
         true,
         {"4 can't read hw variant from persistence with status 42.",
          "4 can't read hw variant from persistence with status 5."}},
        {{failure(42), failure(6)},
         true,
         {"4 can't read hw variant from persistence with status 42.",
          "5 can't read hw variant from persistence with status 6."}},
        {{variantData(1, 1)},
         false,
         {"5 failure from PersClient.configure Namespace:2147483649 Key: 4",
          "5 failure from PersClient.configure Namespace:2147483648 Key: 406",
          "5 failure from PersClient.configure Namespace:2147483648 Key: 405"}},
    };
    for (const auto& c : cases)
    {
        Unit unit({true, 1, 34, 0}, c.answers, NO_FILE);
        unit.m_Persistence.setConfigureResult(c.configureOk);
        unit.m_Persistence.setAnswers(PART_NS, 405,
                                      {FakePersistence::Answer{0, std::vector<uint8_t>(11, '1')}});
        unit.m_Persistence.setAnswers(PART_NS, 406,
                                      {FakePersistence::Answer{0, std::vector<uint8_t>(11, '2')}});
        LogCapture capture;
        unit.build();
        EXPECT_EQ(c.lines, linesOf(capture, "orv.system.common"));
    }
}

TEST(HardwareVersionInfoImplTest, sparePartNumbers)
{
    // Built from a list of characters because a literal would end at its first NUL. The value must
    // come back with all 11 bytes, so the reader may not treat it as C text.
    const std::string withZeros{'1', '2', '\0', '\0', '5', '6', '7', '\0', '8', ' ', ' '};
    // Unlike the variant data, a part number is loaded a second time after status 5 too. After two
    // failures it is nine zeros and two blanks, which keeps the length of 11.
    const struct
    {
        const char* name;
        std::vector<FakePersistence::Answer> answers;
        std::string expected;
        std::vector<std::string> lines;
    } cases[] = {
        {"first load", {{0, std::vector<uint8_t>(withZeros.begin(), withZeros.end())}}, withZeros, {}},
        {"second load",
         {failure(42), {0, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', ' ', ' '}}},
         "ABCDEFGHI  ",
         {"4 can't read hw spare part number from persistence with status 42."}},
        {"two failures",
         {failure(NO_VALUE), failure(6)},
         "000000000  ",
         {"4 can't read hw spare part number from persistence with status 5.",
          "5 can't read hw spare part number from persistence with status 6."}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Unit unit({true, 1, 34, 0}, {variantData(1, 1)}, NO_FILE);
        unit.m_Persistence.setAnswers(PART_NS, 406, c.answers);
        unit.m_Persistence.setAnswers(PART_NS, 405,
                                      {FakePersistence::Answer{0, std::vector<uint8_t>(11, 'S')}});
        LogCapture capture;
        const HardwareVersionInfoImpl facts = unit.build();
        EXPECT_EQ(c.expected, facts.getHwSparePartNumber());
        EXPECT_EQ(11u, facts.getHwSparePartNumber().size());
        EXPECT_EQ("SSSSSSSSSSS", facts.getSwSparePartNumber());
        EXPECT_EQ(c.lines, linesOf(capture, "orv.system.common"));
    }
}

TEST(HardwareVersionInfoImplTest, eepromReaders)
{
    // A key that is missing or not usable falls back by itself: the file with VariantId = 1234
    // still gives NAR and lorn, while the id, one character short, stays 17206. Quotes are taken
    // off for the id and the numbers but not for the brand, so "mave" in quotes is no brand.
    // Numbers are read up to the first other character, 7abc giving 7; x1 or a value too big for
    // int gives 0. A syntax error makes all the readers fall back, even for lines before it.
    const struct
    {
        const char* name;
        const char* content; // nullptr: no file
        uint64_t region;
        uint64_t brand;
        bool forceVariant;
        const char* variantId;
        const char* ecuHardwareNumber;
        int version;
        int hardwareVariant;
    } cases[] = {
        {"no file", nullptr, 0x800, 0x20, false, "17206", "K7X035820  ", 0, 0},
        {"empty file", "", 0x800, 0x20, false, "17206", "K7X035820  ", 0, 0},
        {"all keys",
         "[Variant]\nregion = CN\nbrand = dalvine\nforceVariant = 1\nVariantId = \"37215\"\n"
         "[Hardware]\nEcuHardwareNumber = \"4G0919601 A\"\nVersion = \"12\"\nVariant = 7abc\n",
         0x4000, 0x400, true, "37215", "4G0919601 A", 12, 7},
        {"texts compared exactly", "[Variant]\nregion = eu\nbrand = \"mave\"\nforceVariant = true\n", 0x800,
         0x20, false, "17206", "K7X035820  ", 0, 0},
        {"names are case-sensitive", "[Variant]\nRegion = NAR\nBrand = lorn\n[hardware]\nVersion = 3\n",
         0x800, 0x20, false, "17206", "K7X035820  ", 0, 0},
        {"lengths and numbers",
         "[Variant]\nregion = NAR\nbrand = lorn\nVariantId = 1234\n[Hardware]\nEcuHardwareNumber = 123\n"
         "Version = x1\nVariant = 99999999999\n",
         0x1000, 0x40, false, "17206", "K7X035820  ", 0, 0},
        {"syntax error", "[Variant]\nregion = RoA\nbrand = bremt\nforceVariant = 1\nno separator\n", 0x800,
         0x20, false, "17206", "K7X035820  ", 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryDirectory root;
        const std::string path =
            c.content != nullptr ? root.write("eeprom.ini", c.content) : root.file("eeprom.ini");
        EXPECT_EQ(c.region, HardwareVersionInfoImpl::readRegion(path));
        EXPECT_EQ(c.brand, HardwareVersionInfoImpl::readBrand(path));
        EXPECT_EQ(c.forceVariant, HardwareVersionInfoImpl::readForceVariant(path));
        EXPECT_EQ(c.variantId, HardwareVersionInfoImpl::readVariantId(path));
        // The id given by the caller stands unless forceVariant is set; then the one in the file
        // replaces it.
        EXPECT_EQ(c.forceVariant ? c.variantId : "55555",
                  HardwareVersionInfoImpl::getConfiguredVariantId("55555", path));
        EXPECT_EQ(c.ecuHardwareNumber, HardwareVersionInfoImpl::readEcuHardwareNumber(path));
        EXPECT_EQ(c.version, HardwareVersionInfoImpl::readHardwareVersion(path));
        EXPECT_EQ(c.hardwareVariant, HardwareVersionInfoImpl::readHardwareVariant(path));

        // Starting from 0 shows that the call itself sets the bits outside the field. With them
        // set, an AND narrows that one field: 0x9A9 under the ZQ mask becomes 0x829, and the rest
        // of the word is kept.
        uint64_t brandMask = 0;
        uint64_t regionMask = 0;
        HardwareVersionInfoImpl::readEepromVariantData(brandMask, regionMask, path);
        EXPECT_EQ(c.brand | ~variant::BRAND_FIELD, brandMask);
        EXPECT_EQ(c.region | ~variant::REGION_FIELD, regionMask);
    }
}

TEST(HardwareVersionInfoImplTest, brokenEepromIniIsLogged)
{
    TemporaryDirectory root;
    const std::string path = root.write("eeprom.ini", "[Variant]\nbroken\n");
    LogCapture capture;
    EXPECT_EQ(0x800u, HardwareVersionInfoImpl::readRegion(path));
    EXPECT_TRUE(capture->contains("Syntax error in line: 2"));
}

TEST(HardwareVersionInfoImplTest, handleSharesTheFactsAndTestsFeatures)
{
    Unit unit({true, 1, 34, 0}, {variantData(1, 1)}, NO_FILE);
    const HardwareVersionInfoImpl facts = unit.build();
    const HardwareVersionInfo handle(facts);
    const HardwareVersionInfo copy = handle;
    EXPECT_EQ(34u, copy.getVariant());
    EXPECT_EQ(1u, copy.getVersion());
    EXPECT_EQ("17206", copy.getVariantId());
    EXPECT_EQ(0x0A9A650829u, copy.getCodingWord());
    EXPECT_EQ(facts.getHwSparePartNumber(), copy.getHwSparePartNumber());
    EXPECT_EQ(facts.getSwSparePartNumber(), copy.getSwSparePartNumber());
    EXPECT_TRUE(copy.hasFeature(uint64_t(1) << 25));
    // One common bit is enough. In 0x0A9A650829 bit 16 is set and bit 4 is not, so the pair
    // 0x10000 | 0x10 matches while 0x10 alone does not; an empty mask has nothing in common with
    // the word.
    EXPECT_TRUE(copy.hasFeature(0x10000 | 0x10));
    EXPECT_FALSE(copy.hasFeature(0x10));
    EXPECT_FALSE(copy.hasFeature(uint64_t(1) << 34));
    EXPECT_FALSE(copy.hasFeature(0));
}

// Sessions on one client whose master is the stand-in master's own request handling.
class StandInMasterConnector : public orv::velmora::common::IPersistenceConnector
{
public:
    explicit StandInMasterConnector(InProcessPersistenceClient& client) : m_Client(client) {}

    // The client id is ignored and the caller owns the new session, but all sessions work on the
    // one borrowed client, so ending a session closes nothing in it.
    std::unique_ptr<orv::velmora::common::IPersistenceSession> open(uint32_t) override
    {
        return std::make_unique<Session>(m_Client);
    }

private:
    class Session : public orv::velmora::common::IPersistenceSession
    {
    public:
        explicit Session(InProcessPersistenceClient& client) : m_Client(client) {}
        std::vector<bool>
        syncConfigure(const std::vector<orv::velmora::persistence::common::PersistenceKeyConfig>& items,
                      int32_t timeoutMs) override
        {
            return m_Client.syncConfigure(items, timeoutMs);
        }
        int32_t syncLoad(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value,
                         int32_t timeoutMs) override
        {
            return m_Client.syncLoad(nameSpace, key, value, timeoutMs);
        }

    private:
        InProcessPersistenceClient& m_Client;
    };

    // Borrowed, so the client must outlive the connector and its sessions; the test below declares
    // it first, which destroys it last.
    InProcessPersistenceClient& m_Client;
};

TEST(HardwareVersionInfoImplTest, gathersTheFactsFromTheStandInMaster)
{
    const std::vector<uint8_t> hwPart{'4', 'G', '0', '9', '1', '9', '6', '0', '1', ' ', 'A'};
    const std::vector<uint8_t> swPart{'4', 'G', '0', '9', '0', '6', '9', '6', '1', 'B', ' '};
    // Pin 1 at 32 gives variant 32. Held codes 8 and 4 mean bremt in RoA and the id 37215; with
    // nothing held, eeprom.ini gives ZQ in RoA and 17213. The silent master holds the same codes
    // but does not answer, so the field bits stay as in the table and the id 17205 follows neither
    // the codes nor the file.
    const struct
    {
        const char* name;
        InProcessPersistenceClient::Values values;
        bool silent;
        const char* variantId;
        uint64_t brandAndRegion;
        bool brandAndRegionRead;
        std::string hwSparePartNumber;
        std::string swSparePartNumber;
    } cases[] = {
        {"brand and region held",
         {{PersistenceKey(VARIANT_NS, VARIANT_KEY), {0, 0, 8, 4}},
          {PersistenceKey(PART_NS, 406), hwPart},
          {PersistenceKey(PART_NS, 405), swPart}},
         false,
         "37215",
         0x100 | 0x2000,
         true,
         "4G0919601 A",
         "4G0906961B "},
        {"nothing held: eeprom.ini", {}, false, "17213", 0x20 | 0x2000, true, "000000000  ", "000000000  "},
        {"silent master",
         {{PersistenceKey(VARIANT_NS, VARIANT_KEY), {0, 0, 8, 4}}},
         true,
         "17205",
         0x100 | 0x20 | 0x800 | 0x2000,
         false,
         "000000000  ",
         "000000000  "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryDirectory root;
        InProcessPersistenceClient::Options options;
        // A new folder per row keeps the stored values of one client from reaching the next.
        options.m_StorePath = root.file("persmaster.store");
        options.m_NoAnswer = c.silent;
        InProcessPersistenceClient client(options, c.values);
        StandInMasterConnector connector(client);
        FakeGpioPins gpio;
        gpio.setPin(0, 1);
        gpio.setPin(1, 32);
        const std::string ini = root.write("eeprom.ini", "[Variant]\nregion = RoA\nbrand = ZQ\n");

        const HardwareVersionInfoImpl facts(HardwareInfoSources{&gpio, &connector}, ini);
        EXPECT_EQ(c.variantId, facts.getVariantId());
        EXPECT_EQ(c.brandAndRegion, facts.getCodingWord() & (variant::BRAND_FIELD | variant::REGION_FIELD));
        EXPECT_EQ(c.brandAndRegionRead, facts.hasBrandAndRegion());
        EXPECT_EQ(c.hwSparePartNumber, facts.getHwSparePartNumber());
        EXPECT_EQ(c.swSparePartNumber, facts.getSwSparePartNumber());
    }
}

} // namespace
