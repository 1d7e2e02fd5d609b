/*
 * Runs PersistentDownloadSystem against a persistence master in the same process, whose values
 * live in a file in a temporary directory. A test first adjusts the fixture's initial values or
 * options, then calls start(), which builds the client and the store from them. It then drives the
 * store and compares the getters with the raw bytes the master holds, the log lines and the number
 * of store requests. The helpers stored() and fixStatus() need the client, so they work only after
 * start().
 */
#include "state/PersistentDownloadSystem.h"

#include "bus/persistence/common/PersMessage.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/api/PersistenceKeys.h"
#include "state/testsupport/InProcessPersistenceClient.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using orv::test::TemporaryDirectory;
using orv::velmora::persistence::common::PersistenceKey;
using orv::velmora::persistence::common::PersistenceKeyConfig;
using orv::velmora::persistence::common::PersMessage;
using orv::velmora::system::swdownload::IPersistenceClient;
using orv::velmora::system::swdownload::PersistentDownloadSystem;
using orv::velmora::system::swdownload::testsupport::InProcessPersistenceClient;
using Bytes = std::vector<uint8_t>;
namespace keys = orv::velmora::system::swdownload::persistencekeys;

namespace
{

const uint32_t PART = keys::PART_NUMBER_NAMESPACE;
const uint32_t STATE = keys::STATE_NAMESPACE;
const PersistenceKey DOWNLOAD_STATE(STATE, keys::DOWNLOAD_STATE_KEY);
const PersistenceKey SOFTWARE_VERSION(PART, keys::SOFTWARE_VERSION_KEY);
const PersistenceKey TRAIN_NAME(keys::TRAIN_NAMESPACE, keys::TRAIN_NAME_KEY);
const std::string HW_PART_NUMBER = "HW123456789";

// Plain characters without a length in front, the form in which part numbers and the software
// version are stored.
Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The text coding: its length as an int, then the characters.
Bytes record(const std::string& text, int32_t length)
{
    // The length is a separate argument so that a test can build a record that claims more or less
    // than it holds, such as 1000 before the five characters of SHORT.
    RpcBuffer buffer;
    buffer.storeInt(length);
    buffer.storeBlob(text.data(), static_cast<uint32_t>(text.size()));
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

// Fixture holding the master's options and initial values as plain members, so that a test can
// change them before start() hands them on.
class PersistentDownloadSystemTest : public ::testing::Test
{
protected:
    PersistentDownloadSystemTest()
    {
        m_Options.m_StorePath = m_Dir.file("persmaster.store");
        // Without a valid number under key 406 the master refuses software versions, as
        // ARefusedSoftwareVersionResetsTheParentKey shows.
        m_Initial[PersistenceKey(PART, 406)] = bytes(HW_PART_NUMBER);
    }

    // A store over a master started with the initial values (and what an earlier one stored).
    PersistentDownloadSystem& start()
    {
        // Options and initial values are passed on here, so a change made to them afterwards needs
        // another start().
        m_pClient = std::make_shared<InProcessPersistenceClient>(m_Options, m_Initial);
        // This replaces the store of an earlier start(), so a reference returned by that call must
        // not be used any more.
        m_pStore = std::make_unique<PersistentDownloadSystem>(m_pClient, [] { return std::string("17206"); });
        return *m_pStore;
    }
    Bytes stored(const PersistenceKey& key) const
    {
        const auto values = m_pClient->getValues();
        const auto found = values.find(key);
        // The single byte 0xEE marks a key without a value, which keeps it apart from a key
        // holding an empty value.
        return found == values.end() ? Bytes{0xEE} : found->second;
    }
    // Makes the master answer every request on one key with a status.
    void fixStatus(const PersistenceKey& key, int32_t status)
    {
        // The options stay changed in the fixture, so a later start() in the same test would get
        // the fixed status too.
        m_Options.m_HasFixedStatus = true;
        m_Options.m_FixedKey = key;
        m_Options.m_FixedStatus = status;
        // The client object stays the same and only its master is restarted, so the store under
        // test can go on using it.
        m_pClient->restartMaster(m_Options);
    }

    // Destruction runs in reverse order: the store goes first, then the client, and the directory
    // with the master's file last.
    TemporaryDirectory m_Dir;
    InProcessPersistenceClient::Options m_Options;
    InProcessPersistenceClient::Values m_Initial;
    std::shared_ptr<InProcessPersistenceClient> m_pClient;
    std::unique_ptr<PersistentDownloadSystem> m_pStore;
};

TEST_F(PersistentDownloadSystemTest, ConstructionConfiguresTheEighteenKeysAndReadsTheIdentification)
{
    // Has to be in place before start(), since the constructor already loads this text.
    m_Initial[PersistenceKey(PART, keys::PELIX_KEY)] = record("PELIX-ID-0815", 13);
    PersistentDownloadSystem& store = start();
    EXPECT_EQ(1, m_pClient->getInitCount());
    const std::vector<std::vector<PersistenceKeyConfig>> requests = m_pClient->getConfigureRequests();
    ASSERT_EQ(1u, requests.size());
    ASSERT_EQ(18u, requests[0].size());
    for (size_t i = 0; i < 18; ++i)
    {
        const PersistenceKeyConfig& item = requests[0][i];
        const PersistenceKeyConfig& expected = keys::CONFIGURED_KEYS[i];
        // Packing the five fields into vectors compares them in one step and prints them all on a
        // mismatch. Items are matched by index, so the order of the request is checked too.
        EXPECT_EQ(std::vector<uint32_t>({expected.m_Namespace, expected.m_Key, expected.m_Mode,
                                         expected.m_Size, expected.m_Attributes}),
                  std::vector<uint32_t>(
                      {item.m_Namespace, item.m_Key, item.m_Mode, item.m_Size, item.m_Attributes}))
            << "item " << i;
    }
    EXPECT_EQ("PELIX-ID-0815", store.getPelixString());
    EXPECT_EQ("17206", store.getVariantId());
    EXPECT_TRUE(store.getStateFlag());
    store.setStateFlag(false);
    EXPECT_FALSE(store.getStateFlag());
}

TEST_F(PersistentDownloadSystemTest, ASilentMasterFailsEveryItemAndConstructionStillCompletes)
{
    m_Options.m_NoAnswer = true;
    // Installed before start() because the failures are logged while the constructor runs.
    LogCapture capture;
    PersistentDownloadSystem& store = start();
    int failures = 0;
    for (const std::string& message : capture->getMessages())
    {
        // rfind with position 0 matches only at the start of the message, so this counts the lines
        // that begin with the text, one per configured key.
        failures += message.rfind("failure from PersClient.configure Namespace:", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(18, failures);
    // 2147483648 is 0x80000000 in decimal, the part number namespace.
    EXPECT_TRUE(capture->contains("failure from PersClient.configure Namespace:2147483648 Key: 405"));
    EXPECT_TRUE(capture->contains("failure from PersClient.load, can't read PelixString from persistence."));
    EXPECT_EQ("", store.getPelixString());
    // With nothing loaded, the getters answer with their defaults: four dashes for the version,
    // nine zeros and two spaces for the part number, an empty train name and 0.
    EXPECT_EQ("----", store.getSoftwareVersion());
    EXPECT_EQ("000000000  ", store.getSwSparePartNumber());
    EXPECT_EQ("", store.getTrainName());
    EXPECT_EQ(0u, store.getInicSwVersion());
    // A missing client is the case that does stop construction, unlike a master that never
    // answers.
    EXPECT_THROW(PersistentDownloadSystem{std::shared_ptr<IPersistenceClient>()}, std::runtime_error);
}

TEST_F(PersistentDownloadSystemTest, TextRecordsLyingAboutTheirLengthAreBoundedByTheLoadedBytes)
{
    m_Initial[PersistenceKey(PART, keys::PELIX_KEY)] = record("SHORT", 1000);
    // The largest int32_t: adding anything to it in a bounds check would overflow, yet the three
    // loaded characters must come back.
    m_Initial[PersistenceKey(keys::CUSTOMER_VERSIONS[0].m_Namespace, keys::CUSTOMER_VERSION_KEY)] =
        record("1.2", 0x7FFFFFFF);
    // A negative length gives an empty text, although characters follow it.
    m_Initial[PersistenceKey(keys::CUSTOMER_VERSIONS[1].m_Namespace, keys::CUSTOMER_VERSION_KEY)] =
        record("1.2", -5);
    // Two bytes are too few even for the length itself, so the result is empty.
    m_Initial[PersistenceKey(keys::CUSTOMER_VERSIONS[2].m_Namespace, keys::CUSTOMER_VERSION_KEY)] =
        Bytes{1, 0};
    PersistentDownloadSystem& store = start();
    std::string message;
    EXPECT_EQ("SHORT", store.getPelixString());
    EXPECT_EQ("1.2", store.getCustomerUpdateVersion("bluetooth", message));
    EXPECT_EQ("", store.getCustomerUpdateVersion("stationdb", message));
    EXPECT_EQ("", store.getCustomerUpdateVersion("mirrorlink", message));
}

TEST_F(PersistentDownloadSystemTest, DownloadStateRecords)
{
    struct Case
    {
        int m_State;
        Bytes m_Record;
        int m_ReadBack;
    };
    // The second byte is 0x00 for state 0 and 0x03 for states 1 to 3. Of the last two bytes, state
    // 2 clears the first and state 3 the second, while state 1 leaves both at 0xFF. Values outside
    // 0 to 3, here 4 and -1, are written as state 0 and read back as 0.
    const Case cases[] = {
        {0, {'Q', 0x00, 0xFF, 0xFF}, 0}, {1, {'Q', 0x03, 0xFF, 0xFF}, 1}, {2, {'Q', 0x03, 0x00, 0xFF}, 2},
        {3, {'Q', 0x03, 0xFF, 0x00}, 3}, {4, {'Q', 0x00, 0xFF, 0xFF}, 0}, {-1, {'Q', 0x00, 0xFF, 0xFF}, 0},
    };
    PersistentDownloadSystem& store = start();
    for (const Case& c : cases)
    {
        store.setDownloadState(c.m_State);
        EXPECT_EQ(c.m_Record, stored(DOWNLOAD_STATE)) << c.m_State;
        EXPECT_EQ(c.m_ReadBack, store.getDownloadState()) << c.m_State;
    }
    // A load that fails answers with the state last given, also one that was not stored as such.
    store.setDownloadState(4);
    // The status is fixed only after the store above went through. The master then holds a record
    // for state 0, so the 4 read below can come only from memory.
    fixStatus(DOWNLOAD_STATE, 7);
    LogCapture capture;
    EXPECT_EQ(4, store.getDownloadState());
    EXPECT_TRUE(capture->contains("Failed to read download state from persistence!"));
}

TEST_F(PersistentDownloadSystemTest, RecordsTheStoreDidNotWriteAnswerWithTheStateInMemory)
{
    struct Case
    {
        Bytes m_Record;
        int m_Expected; // -1: the state in memory, with the log line
        const char* m_pLog;
    };
    // The upper four bits of the first byte must be 5: 'Q' is 0x51 and 'R' is 0x52, but 'A' is
    // 0x41 and is refused. A second byte of 0x00 means state 0 whatever follows. With 0x03,
    // clearing both of the last bytes is invalid, as it would mean states 2 and 3 at once. Bytes
    // after the fourth are ignored.
    const Case cases[] = {
        {{'Q', 0x00, 0x12, 0x34}, 0, nullptr},
        {{0x5F, 0x03, 0xFF, 0xFF}, 1, nullptr},
        {{'R', 0x03, 0xFF, 0x00}, 3, nullptr}, // upper four bits 0x5: valid
        {{'Q', 0x03, 0x00, 0x00}, -1, "invalid ZURU download state!"},
        {{'A', 0x00, 0xFF, 0xFF}, -1, "invalid ZURU persistence!"},
        {{}, -1, "invalid ZURU persistence!"},
        {{'Q'}, 0, nullptr}, // bytes not loaded count as zeros
        {{'Q', 0x03, 0xFF, 0x00, 0x77, 0x77}, 3, nullptr},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(index);
        // A fresh store file per case, so that no record from an earlier case is found there.
        m_Options.m_StorePath = m_Dir.file("case" + std::to_string(index++));
        m_Initial[DOWNLOAD_STATE] = c.m_Record;
        PersistentDownloadSystem& store = start();
        // Two failures are needed because a download state is tried twice; with one, the second
        // try would overwrite the record under test.
        m_pClient->failNextStores(2, 9);
        store.setDownloadState(2); // in memory only
        LogCapture capture;
        // An expected -1 turns into 2, the state set just above, which shows that the getter fell
        // back to memory.
        EXPECT_EQ(c.m_Expected < 0 ? 2 : c.m_Expected, store.getDownloadState());
        if (c.m_pLog != nullptr)
        {
            EXPECT_TRUE(capture->contains(c.m_pLog));
        }
    }
}

TEST_F(PersistentDownloadSystemTest, OnlyDownloadStateAndBootCounterAreStoredASecondTime)
{
    PersistentDownloadSystem& store = start();
    LogCapture capture;
    // Only the first attempt fails, so the second one writes the record; the count rises by 2
    // because failed requests count as well.
    m_pClient->failNextStores(1, 9);
    int before = m_pClient->getStoreCount();
    store.setDownloadState(1);
    EXPECT_EQ(before + 2, m_pClient->getStoreCount());
    EXPECT_EQ(1, store.getDownloadState());
    EXPECT_TRUE(capture->contains("Failed with 9 to write download state to persistence! try again."));

    m_pClient->failNextStores(2, 42);
    before = m_pClient->getStoreCount();
    store.setDownloadState(3);
    EXPECT_EQ(before + 2, m_pClient->getStoreCount());
    EXPECT_TRUE(capture->contains("Failed with 42 to write download state to persistence!"));
    // The load itself succeeds here, so the stored 1 wins over the 3 in memory. Memory is used
    // only when the load fails or the record is invalid.
    EXPECT_EQ(1, store.getDownloadState()); // the stored record is the old one

    m_pClient->failNextStores(1, 9);
    before = m_pClient->getStoreCount();
    store.setValidBootCounter(10);
    EXPECT_EQ(before + 2, m_pClient->getStoreCount());
    // The counter is stored as a single byte under key 6.
    EXPECT_EQ(Bytes{10}, stored(PersistenceKey(STATE, 6)));
    EXPECT_TRUE(capture->contains("Failed with 9 to write valid boot counter to persistence! try again."));
    m_pClient->failNextStores(2, 9);
    store.setValidBootCounter(11);
    EXPECT_TRUE(capture->contains("Failed with 9 to write valid boot counter to persistence!"));

    // The software version gets one attempt only: the count rises by 1 and the version stays at
    // its default.
    m_pClient->failNextStores(1, 9);
    before = m_pClient->getStoreCount();
    store.setSoftwareVersion("0815");
    EXPECT_EQ(before + 1, m_pClient->getStoreCount());
    EXPECT_EQ("----", store.getSoftwareVersion());
    EXPECT_TRUE(
        capture->contains("failure from PersClient.store, can't write sw version to persistence with 9"));
}

TEST_F(PersistentDownloadSystemTest, SoftwareVersionAndTrainName)
{
    PersistentDownloadSystem& store = start();
    EXPECT_EQ("----", store.getSoftwareVersion());
    store.setSoftwareVersion("0815");
    EXPECT_EQ(bytes("0815"), stored(SOFTWARE_VERSION));
    EXPECT_EQ("0815", store.getSoftwareVersion());
    LogCapture capture;
    const int before = m_pClient->getStoreCount();
    // None of the three reaches the master. Four dashes stand for no version and are skipped
    // without a log line, while a length other than 4 is logged as illegal.
    store.setSoftwareVersion("----");
    store.setSoftwareVersion("123");
    store.setSoftwareVersion("12345");
    EXPECT_EQ(before, m_pClient->getStoreCount());
    EXPECT_TRUE(capture->contains("Illegal Software Version Name 123 with length 3"));
    EXPECT_TRUE(capture->contains("Illegal Software Version Name 12345 with length 5"));
    EXPECT_FALSE(capture->contains("Illegal Software Version Name ----"));

    // The version passed along decides whether the name is stored: with four dashes it is dropped
    // and no request is sent.
    store.setTrainName("ANY_NAME", "----");
    EXPECT_EQ(before, m_pClient->getStoreCount());
    EXPECT_EQ("", store.getTrainName());
    // The 30 characters are cut to the fixed 21, and the length in the record is that of the cut
    // text.
    store.setTrainName("TRAIN_NAME_OF_THIRTY_CHARS_XYZ", "0815");
    EXPECT_EQ(record("TRAIN_NAME_OF_THIRTY_", 21), stored(TRAIN_NAME));
    EXPECT_EQ("TRAIN_NAME_OF_THIRTY_", store.getTrainName());
    // An empty name is not refused: it is padded with spaces to 21 like any short name.
    store.setTrainName("", "0815");
    EXPECT_EQ(std::string(21, ' '), store.getTrainName());
    store.setTrainName("MQB_R1", "0815");
    EXPECT_EQ("MQB_R1" + std::string(15, ' '), store.getTrainName());
}

TEST_F(PersistentDownloadSystemTest, ARefusedSoftwareVersionResetsTheParentKey)
{
    m_Initial.clear(); // no valid hardware part number: the master refuses the version
    PersistentDownloadSystem& store = start();
    LogCapture capture;
    store.setSoftwareVersion("0815");
    EXPECT_TRUE(capture->contains("invalid HW part number, there is no way to repair it !"));
    EXPECT_TRUE(
        capture->contains("failure from PersClient.store, can't write sw version to persistence with 35"));
    const auto requests = m_pClient->getConfigureRequests();
    // The first request is the one from construction. The second was sent because the version was
    // refused, and it configures the parent key alone.
    ASSERT_EQ(2u, requests.size());
    ASSERT_EQ(1u, requests[1].size());
    const PersistenceKeyConfig& item = requests[1][0];
    EXPECT_EQ(
        std::vector<uint32_t>({keys::TRAIN_NAMESPACE, keys::SW_PARENT_KEY, 2, 29, 80}),
        std::vector<uint32_t>({item.m_Namespace, item.m_Key, item.m_Mode, item.m_Size, item.m_Attributes}));
    // The dashes fill the whole 29 bytes that the key was configured with.
    EXPECT_EQ(Bytes(29, '-'), stored(PersistenceKey(keys::TRAIN_NAMESPACE, keys::SW_PARENT_KEY)));
    EXPECT_EQ("----", store.getSoftwareVersion());
}

TEST_F(PersistentDownloadSystemTest, PartNumbers)
{
    // The two zero bytes at the end are read back as spaces, so the text keeps its 11 characters.
    m_Initial[PersistenceKey(PART, 407)] = Bytes{'R', 'E', 'F', '1', '2', '3', '4', '5', '6', 0, 0};
    PersistentDownloadSystem& store = start();
    EXPECT_EQ(HW_PART_NUMBER, store.getHwSparePartNumber());
    EXPECT_EQ("REF123456  ", store.getReferencePartNumber());
    EXPECT_EQ("000000000  ", store.getSwSparePartNumber()); // nothing stored
    store.setSwSparePartNumber("SW12345678A");
    EXPECT_EQ("SW12345678A", store.getSwSparePartNumber());
    // Stored under the key it is given.
    store.setPartNumber(407, "REF99999999");
    EXPECT_EQ(bytes("REF99999999"), stored(PersistenceKey(PART, 407)));
    // Writing key 407 leaves the number under 405 as it was.
    EXPECT_EQ(bytes("SW12345678A"), stored(PersistenceKey(PART, 405)));
    LogCapture capture;
    const int before = m_pClient->getStoreCount();
    // A part number must have exactly 11 characters. These have 5 and 20, so neither is sent and
    // the earlier number remains.
    store.setSwSparePartNumber("SHORT");
    store.setSwSparePartNumber("MUCH_TOO_LONG_NUMBER");
    EXPECT_EQ(before, m_pClient->getStoreCount());
    EXPECT_TRUE(capture->contains("Illegal spare part number SHORT with length 5"));
    EXPECT_EQ("SW12345678A", store.getSwSparePartNumber());
}

TEST_F(PersistentDownloadSystemTest, UnsetSparePartNumbersAreFilledFromTheVariantTable)
{
    // Four bytes with a zero among them count as unset, so this number gets replaced below.
    m_Initial[PersistenceKey(PART, 405)] = Bytes{'1', '2', 0, '4'};
    PersistentDownloadSystem& store = start();
    // The expected number is taken from the lookup itself, so the test needs no copy of the table.
    // The checks below make sure that it is a real entry and not the default given for an unknown
    // variant such as 99999.
    const std::string filled = PersistentDownloadSystem::getDefaultSparePartNumber("17206");
    ASSERT_EQ(11u, filled.size());
    EXPECT_NE("000000000  ", filled);
    EXPECT_EQ("000000000  ", PersistentDownloadSystem::getDefaultSparePartNumber("99999"));
    // The variant used for filling is the 17206 that start() supplies to the store.
    store.initSparePartNumber(405);
    EXPECT_EQ(bytes(filled), stored(PersistenceKey(PART, 405)));
    store.initSparePartNumber(406); // set: unchanged
    EXPECT_EQ(bytes(HW_PART_NUMBER), stored(PersistenceKey(PART, 406)));
    store.initSparePartNumber(407); // nothing stored at all
    EXPECT_EQ(bytes(filled), stored(PersistenceKey(PART, 407)));
}

TEST_F(PersistentDownloadSystemTest, CustomerUpdateVersions)
{
    PersistentDownloadSystem& store = start();
    std::string message = "unchanged";
    const int before = m_pClient->getStoreCount();
    // The name has no key assigned, so the call fails before any request is sent and still
    // replaces the message.
    EXPECT_FALSE(store.setCustomerUpdateVersion("navigation", "1.0", message));
    EXPECT_EQ(before, m_pClient->getStoreCount());
    EXPECT_EQ("Failure from PersClient.store, cannot write customer update version", message);
    EXPECT_EQ("", store.getCustomerUpdateVersion("navigation", message));
    EXPECT_EQ("No persistence key assigned to this customer update name.", message);

    // This name has a key but no value yet, and the message tells that apart from an unknown name.
    EXPECT_EQ("", store.getCustomerUpdateVersion("gracenote", message));
    EXPECT_EQ("Failure from PersClient.load, cannot read customer update version", message);

    LogCapture capture;
    // The carriage return becomes a space, and the five characters are padded with 11 spaces to
    // the fixed 16.
    EXPECT_TRUE(store.setCustomerUpdateVersion("bluetooth", "1.2\r3", message));
    EXPECT_EQ("customer update version writing succeeds.", message);
    EXPECT_TRUE(capture->contains("  setCustomerUpdateVersion bluetooth/2cc0122:100 succeeded."));
    EXPECT_EQ(record("1.2 3" + std::string(11, ' '), 16),
              stored(PersistenceKey(keys::CUSTOMER_VERSIONS[0].m_Namespace, keys::CUSTOMER_VERSION_KEY)));
    EXPECT_EQ("1.2 3" + std::string(11, ' '), store.getCustomerUpdateVersion("bluetooth", message));
    EXPECT_EQ("PersistentDownloadSystem::getCustomerUpdateVersion: succeeded.", message);
    // Longer versions are cut to 16 characters without an error, so the call still returns true.
    EXPECT_TRUE(store.setCustomerUpdateVersion("mapupdate", "2024.07.15-EUROPE-FULL", message));
    EXPECT_EQ("2024.07.15-EUROP", store.getCustomerUpdateVersion("mapupdate", message));
}

TEST_F(PersistentDownloadSystemTest, InicVersionAndWatchdogReset)
{
    PersistentDownloadSystem& store = start();
    EXPECT_EQ(0u, store.getInicSwVersion());
    EXPECT_TRUE(store.setInicSwVersion(0x01020304));
    // The number is stored lowest byte first: 0x01020304 becomes 4, 3, 2, 1.
    EXPECT_EQ((Bytes{4, 3, 2, 1}), stored(PersistenceKey(STATE, 7)));
    EXPECT_EQ(0x01020304u, store.getInicSwVersion());

    LogCapture capture;
    const int before = m_pClient->getStoreCount();
    // The setting is changed by loading the record, altering it and storing it again, so a failed
    // load ends the call with no store.
    store.enableWatchdogReset(1); // nothing to read: nothing written
    EXPECT_EQ(before, m_pClient->getStoreCount());
    EXPECT_TRUE(capture->contains("Can't access state of the Watchdog Reset mechanism - error code: 5"));

    m_Initial[PersistenceKey(keys::WATCHDOG_NAMESPACE, keys::WATCHDOG_KEY)] = Bytes{7, 8, 9, 0};
    // This start() destroys the first store, so the reference named store must not be used from
    // here on.
    PersistentDownloadSystem& second = start();
    second.enableWatchdogReset(1);
    // Only the last byte takes the new setting; the 7, 8 and 9 in front of it are kept.
    EXPECT_EQ((Bytes{7, 8, 9, 1}), stored(PersistenceKey(keys::WATCHDOG_NAMESPACE, keys::WATCHDOG_KEY)));
    m_pClient->failNextStores(1, 9);
    second.enableWatchdogReset(0);
    EXPECT_TRUE(capture->contains("Can't set new state for the Watchdog Reset mechanism - error code: 9"));
}

TEST_F(PersistentDownloadSystemTest, ValuesSurviveARestartOfTheMasterAndANewStore)
{
    {
        PersistentDownloadSystem& store = start();
        std::string message;
        store.setDownloadState(3);
        store.setSoftwareVersion("0815");
        store.setTrainName("MQB_R1", "0815");
        store.setSwSparePartNumber("SW12345678A");
        store.setValidBootCounter(10);
        store.setInicSwVersion(77);
        ASSERT_TRUE(store.setCustomerUpdateVersion("personalpoi", "P1", message));
    }
    // The inner block above ended only a reference; the store itself lives in the fixture and goes
    // away here.
    m_pStore.reset();
    // With no initial values left, what is read below can come only from the store file.
    m_Initial.clear();
    m_pClient = std::make_shared<InProcessPersistenceClient>(m_Options); // a new master over the file
    // Built without the variant function, which is optional; reading stored values does not need
    // it.
    PersistentDownloadSystem store(m_pClient);
    std::string message;
    EXPECT_EQ(3, store.getDownloadState());
    EXPECT_EQ("0815", store.getSoftwareVersion());
    EXPECT_EQ("MQB_R1" + std::string(15, ' '), store.getTrainName());
    EXPECT_EQ("SW12345678A", store.getSwSparePartNumber());
    // This number was only an initial value of the first master, so initial values are kept in the
    // file as well.
    EXPECT_EQ(HW_PART_NUMBER, store.getHwSparePartNumber());
    EXPECT_EQ(77u, store.getInicSwVersion());
    EXPECT_EQ("P1" + std::string(14, ' '), store.getCustomerUpdateVersion("personalpoi", message));
    EXPECT_EQ(Bytes{10}, stored(PersistenceKey(STATE, 6)));
}

} // namespace
