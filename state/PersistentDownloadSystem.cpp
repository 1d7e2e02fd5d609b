/*
 * Keeps the unit's part numbers, versions, train name and download state as small byte records in
 * the persistence service, and turns them into plain values and back. Construction binds the
 * client, configures the keys and reads the identification string, in that order, and the
 * accessors rely on that having happened. After that, reads of stored values go through load and
 * writes through store, which hide the buffer handling and hand back the client's status, 0 for
 * success. The accessors turn a failed status into a log line plus a default, an empty text, false
 * or the last state held in memory, so callers see no exception from a failed request.
 */
#include "state/PersistentDownloadSystem.h"

#include "bus/persistence/client/PersClient.h"
#include "bus/persistence/common/PersistenceKeyConfig.h"
#include "foundation/FailPoints.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "state/HardwareVariantTables.h"
#include "state/HardwareVersionInfo.h"
#include "state/IPersistenceClient.h"
#include "state/RestartRequester.h"
#include "state/api/PersistenceKeys.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace orv::velmora::system::swdownload
{

using orv::common::ipc::RpcBuffer;
using orv::velmora::persistence::common::PersistenceKeyConfig;
using namespace persistencekeys;

// Nine zeros and two blanks: the blank tail matches what getPartNumber puts in place of zero bytes
// from position 9 on.
const char* const PersistentDownloadSystem::DEFAULT_PART_NUMBER = "000000000  ";
// Serves as the result of a failed version read and also as a value the setters refuse to write. A
// failed read passed on to setSoftwareVersion or setTrainName therefore cannot overwrite what is
// stored.
const char* const PersistentDownloadSystem::NO_SOFTWARE_VERSION = "----";

namespace
{

// Compares the whole name, case included, and returns a pointer into the table itself, so the
// caller must not free it. An unknown name gives nullptr, which both customer version methods test
// before they use the entry.
const CustomerVersionKey* findCustomerVersion(const std::string& name)
{
    for (const CustomerVersionKey& entry : CUSTOMER_VERSIONS)
    {
        if (name == entry.m_Name)
        {
            return &entry;
        }
    }
    return nullptr;
}

// Where a customer-update version lives, as the log lines write it: bluetooth/2cc0122:100.
std::string placeOf(const CustomerVersionKey& entry)
{
    char text[64];
    // The output is bounded by the array, so a very long name is cut at 63 characters. Only log
    // texts are built from it, never a key.
    std::snprintf(text, sizeof(text), "%s/%x:%u", entry.m_Name, entry.m_Namespace, CUSTOMER_VERSION_KEY);
    return text;
}

// Built from pointer and size rather than from a C string, because the records hold zero bytes
// that would otherwise end the text early.
std::string bytesOf(const RpcBuffer& buffer)
{
    return std::string(buffer.getData(), buffer.getSize());
}

// A text record: its length as an int, then the text filled up with blanks (or cut) to it.
std::string textRecord(std::string text, uint32_t length)
{
    // Makes the record's size independent of the text. With a length of 21, a 5-character name
    // gains 16 blanks and a 30-character one loses its last 9; either way the record takes 4 + 21
    // = 25 bytes.
    text.resize(length, ' ');
    RpcBuffer buffer(length + 4);
    buffer.storeString(text);
    return bytesOf(buffer);
}

// The text of a loaded text record, its claimed length bounded by the bytes loaded.
std::string readTextRecord(const std::string& loaded)
{
    // Without four bytes there is no length to read, and the subtraction of 4 further down would
    // wrap around to a huge size.
    if (loaded.size() < 4)
    {
        return std::string();
    }
    RpcBuffer buffer(0);
    buffer.init(static_cast<const void*>(loaded.data()), static_cast<uint32_t>(loaded.size()));
    const int32_t claimed = buffer.getInt();
    const size_t available = loaded.size() - 4;
    // The stored length is not relied on: a negative one counts as 0, and one beyond the data is
    // cut. If 27 bytes were loaded and the record claims 40, min(40, 23) gives 23 characters.
    // Blanks that textRecord filled in are within the claimed length and stay in the result.
    const size_t length = claimed < 0 ? 0 : std::min(static_cast<size_t>(claimed), available);
    return loaded.substr(4, length);
}

} // namespace

// Takes shared ownership of the client and throws when it is null. Past that check, a key that
// cannot be configured or an identification string that cannot be read is only logged, and the
// object is still usable. The download state starts as STATE_NONE, which is what getDownloadState
// falls back to until a state has been set.
PersistentDownloadSystem::PersistentDownloadSystem(std::shared_ptr<IPersistenceClient> pClient,
                                                   VariantIdSource variantIdSource)
    : m_Logger("orv.system.zuru"), m_VariantIdSource(std::move(variantIdSource)), m_DownloadState(0),
      m_StateFlag(true), m_pClient(std::move(pClient))
{
    if (!m_pClient)
    {
        throw std::runtime_error("Invalid pointer to persistence client");
    }
    m_Logger << 1 << "init PersistentDownloadSystem";
    // The client must be bound before its first request, and configureKeys and readPelixString
    // both send requests.
    m_pClient->init();
    configureKeys();
    m_PelixString = readPelixString();
    m_Logger << 1 << "finish init PersistentDownloadSystem";
}

// Wraps the concrete client in an adapter and delegates. A null client is passed on as a null
// interface pointer, because an adapter around it would be non-null and slip past the check in the
// other constructor.
PersistentDownloadSystem::PersistentDownloadSystem(
    std::shared_ptr<orv::velmora::persistence::client::PersClient> pClient, VariantIdSource variantIdSource)
    : PersistentDownloadSystem(
          pClient ? std::make_shared<PersistenceClientAdapter<orv::velmora::persistence::client::PersClient>>(
                        pClient)
                  : std::shared_ptr<IPersistenceClient>(),
          std::move(variantIdSource))
{
}

PersistentDownloadSystem::~PersistentDownloadSystem() = default;

// Sends all keys in one request and matches the answers to them by position. A refused key is
// logged with its namespace and key and does not stop the start-up.
void PersistentDownloadSystem::configureKeys()
{
    const std::vector<PersistenceKeyConfig> items(std::begin(CONFIGURED_KEYS), std::end(CONFIGURED_KEYS));
    const std::vector<bool> results = m_pClient->syncConfigure(items, TIMEOUT);
    for (size_t i = 0; i < items.size(); ++i)
    {
        // A shorter answer leaves the items it does not cover unconfirmed.
        if (i >= results.size() || !results[i])
        {
            m_Logger << 5 << "failure from PersClient.configure Namespace:" << items[i].m_Namespace
                     << " Key: " << items[i].m_Key;
        }
    }
}

// Runs once, from the constructor, and its result is what getPelixString returns from then on.
// After a failed load the string stays empty for the life of the object. The area of 27 bytes
// leaves room for the 4-byte length and up to 23 characters.
std::string PersistentDownloadSystem::readPelixString()
{
    m_Logger << 1 << "PersistentDownloadSystem::getPelixString: ";
    std::string loaded;
    const int status = load(PART_NUMBER_NAMESPACE, PELIX_KEY, 27, loaded);
    if (status != 0)
    {
        m_Logger << 5 << "failure from PersClient.load, can't read PelixString from persistence.";
        return std::string();
    }
    m_Logger << 1 << "PersistentDownloadSystem::getPelixString succeeded.";
    return readTextRecord(loaded);
}

// Reads at most size bytes of a key and returns the client's status. On failure bytes is left
// untouched; on success it may hold fewer than size bytes, so callers pad it or check its length
// before they index into it.
int PersistentDownloadSystem::load(uint32_t nameSpace, uint32_t key, uint32_t size, std::string& bytes)
{
    std::vector<char> area(size, 0);
    RpcBuffer buffer(0);
    // The buffer works directly on area, so the client's answer lands there and can be copied out
    // below.
    buffer.init(area.data(), size);
    const int status = m_pClient->syncLoad(nameSpace, key, buffer, TIMEOUT);
    if (status == 0)
    {
        // Bounds the copy by the area, in case the buffer reports more bytes than were provided
        // for.
        bytes.assign(area.data(), std::min(buffer.getSize(), size));
    }
    return status;
}

// The single way to syncStore in this class, so the two fail points around the request cover each
// write. An empty value skips the blob but is still sent. Retrying is left to the callers.
int PersistentDownloadSystem::store(uint32_t nameSpace, uint32_t key, const std::string& bytes)
{
    RpcBuffer buffer(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty())
    {
        buffer.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    KARVEX_FAILPOINT("persist.before");
    const int status = m_pClient->syncStore(nameSpace, key, buffer, TIMEOUT);
    KARVEX_FAILPOINT("persist.after");
    return status;
}

std::string PersistentDownloadSystem::getHwSparePartNumber()
{
    return getPartNumber(HW_SPARE_PART_NUMBER_KEY);
}

std::string PersistentDownloadSystem::getReferencePartNumber()
{
    return getPartNumber(REFERENCE_PART_NUMBER_KEY);
}

std::string PersistentDownloadSystem::getSwSparePartNumber()
{
    return getPartNumber(SW_SPARE_PART_NUMBER_KEY);
}

void PersistentDownloadSystem::setSwSparePartNumber(const std::string& partNumber)
{
    setPartNumber(SW_SPARE_PART_NUMBER_KEY, partNumber);
}

// Gives back exactly PART_NUMBER_LENGTH bytes after a successful load, so the result passes the
// length check of setPartNumber. A failed load gives the default number instead.
std::string PersistentDownloadSystem::getPartNumber(uint32_t key)
{
    m_Logger << 1 << "PersistentDownloadSystem::getPartNumber: " << key;
    std::string loaded;
    if (load(PART_NUMBER_NAMESPACE, key, 100, loaded) != 0)
    {
        m_Logger << 5 << "failure from PersClient.load, can't read spare part number: " << key
                 << " from persistence.";
        return DEFAULT_PART_NUMBER;
    }
    // Bytes not loaded read as zero bytes, like the master's unset ones.
    std::string partNumber = loaded.substr(0, PART_NUMBER_LENGTH);
    partNumber.resize(PART_NUMBER_LENGTH, '\0');
    // Only the tail from position 9 is made printable: "123456789" followed by two zero bytes
    // becomes "123456789" and two blanks. Zero bytes in the first nine positions are kept, so a
    // number that was never set does not come back as DEFAULT_PART_NUMBER.
    for (size_t pos = 9; pos < PART_NUMBER_LENGTH; ++pos)
    {
        if (partNumber[pos] == '\0')
        {
            partNumber[pos] = ' ';
        }
    }
    m_Logger << 1 << "PersistentDownloadSystem::getPartNumber: " << key << " succeeded";
    return partNumber;
}

void PersistentDownloadSystem::setPartNumber(uint32_t key, const std::string& partNumber)
{
    m_Logger << 1 << "PersistentDownloadSystem::setPartNumber " << key;
    // Demands the exact length instead of padding, so a malformed number never replaces the stored
    // one. The caller gets no result; a refusal shows only in the log.
    if (partNumber.size() != PART_NUMBER_LENGTH)
    {
        m_Logger << 5 << "Illegal spare part number " << partNumber << " with length " << partNumber.size()
                 << ", not written to persistence key " << key;
        return;
    }
    if (store(PART_NUMBER_NAMESPACE, key, partNumber) != 0)
    {
        m_Logger << 5 << "failure from PersClient.store, can't write spare part number " << key
                 << " to persistence.";
        return;
    }
    m_Logger << 1 << "PersistentDownloadSystem::setPartNumber " << key << " succeeded";
}

// A source given at construction takes precedence; without one, each call asks the hardware facts
// anew.
std::string PersistentDownloadSystem::getVariantId()
{
    if (m_VariantIdSource)
    {
        return m_VariantIdSource();
    }
    return orv::velmora::common::HardwareVersionInfo("/orv/etc/eeprom.ini").getVariantId();
}

// Builds the four bytes that getDownloadState decodes; the two must change together. In hex, none
// is 51 00 FF FF, update 51 03 FF FF, emergency 51 03 00 FF and emergency images 51 03 FF 00. A
// state outside 1 to 3 is encoded like none.
std::string PersistentDownloadSystem::encodeDownloadState(int state)
{
    // Listed character by character because a string literal would end at the zero byte in second
    // place.
    std::string record = {'Q', '\x00', '\xFF', '\xFF'};
    if (state >= STATE_UPDATE && state <= STATE_EMERGENCY_IMAGES)
    {
        record[1] = '\x03';
        if (state == STATE_EMERGENCY)
        {
            record[2] = '\x00';
        }
        if (state == STATE_EMERGENCY_IMAGES)
        {
            record[3] = '\x00';
        }
    }
    return record;
}

// Tries the store a second time if the first fails, since this record is what carries the state
// across a restart. A second failure is only logged.
void PersistentDownloadSystem::setDownloadState(int state)
{
    const std::string record = encodeDownloadState(state);
    m_Logger << 3 << "Write DownloadState: " << state << " to persistence.";
    int status = store(STATE_NAMESPACE, DOWNLOAD_STATE_KEY, record);
    if (status != 0)
    {
        m_Logger << 4 << "Failed with " << status << " to write download state to persistence! try again.";
        status = store(STATE_NAMESPACE, DOWNLOAD_STATE_KEY, record);
        if (status != 0)
        {
            m_Logger << 5 << "Failed with " << status << " to write download state to persistence!";
        }
    }
    // Set even when both stores failed, so that getDownloadState can fall back on it. A valid
    // record in persistence still takes precedence over it.
    m_DownloadState = state;
}

// Decodes the persisted record and answers with the state last set in this process when the load
// fails or the record makes no sense.
int PersistentDownloadSystem::getDownloadState()
{
    std::string record;
    if (load(STATE_NAMESPACE, DOWNLOAD_STATE_KEY, 10, record) != 0)
    {
        m_Logger << 5 << "Failed to read download state from persistence!";
        return m_DownloadState;
    }
    record.resize(4, '\0'); // bytes not loaded count as zero bytes
    // The cast matters where char is signed: the byte FF would then read as -1 and never equal
    // 0xFF.
    const auto byte = [&record](size_t i) { return static_cast<uint8_t>(record[i]); };
    // Only the upper four bits are checked, so the 'Q' (0x51) written by encodeDownloadState
    // passes, as does any other first byte from 0x50 to 0x5F. An empty record, padded with zero
    // bytes, is rejected here.
    if ((byte(0) & 0xF0) != 0x50)
    {
        m_Logger << 5 << "invalid ZURU persistence!";
        return m_DownloadState;
    }
    // Any second byte other than zero counts as a download in progress; the last two bytes then
    // tell which kind.
    if (byte(1) == 0)
    {
        return STATE_NONE;
    }
    if (byte(2) == 0xFF)
    {
        return byte(3) == 0xFF ? STATE_UPDATE : STATE_EMERGENCY_IMAGES;
    }
    if (byte(3) == 0xFF)
    {
        return STATE_EMERGENCY;
    }
    // Reached when neither of the last two bytes is FF, a pattern encodeDownloadState never
    // produces.
    m_Logger << 5 << "invalid ZURU download state!";
    return m_DownloadState;
}

// Stores the counter as a single byte, with one retry like setDownloadState, but keeps no copy in
// memory.
void PersistentDownloadSystem::setValidBootCounter(uint8_t counter)
{
    const std::string value(1, static_cast<char>(counter));
    int status = store(STATE_NAMESPACE, VALID_BOOT_COUNTER_KEY, value);
    if (status != 0)
    {
        m_Logger << 4 << "Failed with " << status
                 << " to write valid boot counter to persistence! try again.";
        status = store(STATE_NAMESPACE, VALID_BOOT_COUNTER_KEY, value);
        if (status != 0)
        {
            m_Logger << 5 << "Failed with " << status << " to write valid boot counter to persistence!";
        }
    }
}

// Returns the first SOFTWARE_VERSION_LENGTH bytes as they are. Nothing is padded, so a shorter
// stored value gives a shorter text.
std::string PersistentDownloadSystem::getSoftwareVersion()
{
    m_Logger << 1 << "PersistentDownloadSystem::getSoftwareVersion: ";
    std::string loaded;
    if (load(PART_NUMBER_NAMESPACE, SOFTWARE_VERSION_KEY, 10, loaded) != 0)
    {
        m_Logger << 5 << "failure from PersClient.load, can't read sw version: from persistence.";
        return NO_SOFTWARE_VERSION;
    }
    m_Logger << 1 << "PersistentDownloadSystem::getSoftwareVersion succeeded";
    return loaded.substr(0, SOFTWARE_VERSION_LENGTH);
}

// Writes only a version of the exact length that is not the placeholder. A failed store is not
// repeated.
void PersistentDownloadSystem::setSoftwareVersion(const std::string& version)
{
    m_Logger << 1 << "PersistentDownloadSystem::setSoftwareVersion";
    if (version.size() != SOFTWARE_VERSION_LENGTH)
    {
        m_Logger << 5 << "Illegal Software Version Name " << version << " with length " << version.size();
        return;
    }
    if (version == NO_SOFTWARE_VERSION)
    {
        return;
    }
    const int status = store(PART_NUMBER_NAMESPACE, SOFTWARE_VERSION_KEY, version);
    if (status == 0)
    {
        m_Logger << 1 << "PersistentDownloadSystem::setSoftwareVersion succeeded";
        return;
    }
    // This status means that the store was refused over the hardware part number. The parent key
    // is overwritten in response, but the version itself remains unwritten and is still logged as
    // failed.
    if (status == STATUS_INVALID_HW_PART_NUMBER)
    {
        resetSwParentKey();
    }
    m_Logger << 5 << "failure from PersClient.store, can't write sw version to persistence with " << status;
}

// Overwrites the software parent key with dashes. The key is configured right before the write,
// and the write is attempted even if that fails; neither outcome is reported to
// setSoftwareVersion.
void PersistentDownloadSystem::resetSwParentKey()
{
    m_Logger << 6 << "invalid HW part number, there is no way to repair it !";
    const std::string value(SW_PARENT_KEY_LENGTH, '-');
    const std::vector<bool> configured = m_pClient->syncConfigure({SW_PARENT_KEY_CONFIG}, TIMEOUT);
    // One item was asked for, so one answer is expected. The size is tested first because an empty
    // answer has no element 0.
    if (configured.size() != 1 || !configured[0])
    {
        m_Logger << 5 << "failure from PersClient.configure, can't configure sw parent key.";
    }
    const int status = store(TRAIN_NAMESPACE, SW_PARENT_KEY, value);
    if (status != 0)
    {
        m_Logger << 5 << "failure from PersClient.store, can't write sw parent key " << status;
    }
}

// Lives in memory only and is not written to persistence, so a new object starts with true again.
void PersistentDownloadSystem::setStateFlag(bool flag)
{
    m_StateFlag = flag;
}

bool PersistentDownloadSystem::getStateFlag()
{
    return m_StateFlag;
}

void PersistentDownloadSystem::restart(int mode)
{
    RestartRequester(m_Logger).restart(mode);
}

void PersistentDownloadSystem::setTrainName(const std::string& trainName, const std::string& softwareVersion)
{
    m_Logger << 1 << "PersistentDownloadSystem::setTrainName";
    // With the placeholder as version, the stored train name is left alone, just as
    // setSoftwareVersion leaves the stored version.
    if (softwareVersion == NO_SOFTWARE_VERSION)
    {
        return;
    }
    const int status = store(TRAIN_NAMESPACE, TRAIN_NAME_KEY, textRecord(trainName, TRAIN_NAME_LENGTH));
    if (status != 0)
    {
        m_Logger << 5
                 << "failure from PersClient.store, can't write train version version to persistence with "
                 << status;
        return;
    }
    m_Logger << 1 << "PersistentDownloadSystem::setTrainName succeeded";
}

// Skips the 4-byte length without evaluating it and takes the fixed field behind it. A name
// shorter than the field comes back with the blanks that setTrainName added, so callers comparing
// names must allow for them.
std::string PersistentDownloadSystem::getTrainName()
{
    m_Logger << 1 << "PersistentDownloadSystem::getTrainName: ";
    std::string loaded;
    if (load(TRAIN_NAMESPACE, TRAIN_NAME_KEY, 4 + TRAIN_NAME_LENGTH, loaded) != 0)
    {
        m_Logger << 5 << "failure from PersClient.load, can't read train name from persistence.";
        return std::string();
    }
    m_Logger << 1 << "PersistentDownloadSystem::getTrainName succeeded";
    // The 21 characters after the length, as far as they were loaded.
    return loaded.size() > 4 ? loaded.substr(4, TRAIN_NAME_LENGTH) : std::string();
}

std::string PersistentDownloadSystem::getPelixString()
{
    return m_PelixString;
}

// Returns 0 on failure, which a caller cannot tell from a stored version of 0.
uint32_t PersistentDownloadSystem::getInicSwVersion()
{
    std::string loaded;
    // A short answer counts as a failure, because getInt below needs all four bytes.
    if (load(STATE_NAMESPACE, INIC_VERSION_KEY, 4, loaded) != 0 || loaded.size() < 4)
    {
        m_Logger << 1 << "Failed to load INIC software version from persistence!";
        return 0;
    }
    RpcBuffer buffer(0);
    buffer.init(static_cast<const void*>(loaded.data()), 4);
    const uint32_t version = static_cast<uint32_t>(buffer.getInt());
    m_Logger << 2 << "PersistentDownloadSystem::getInicSwVersion(): version=" << version;
    return version;
}

bool PersistentDownloadSystem::setInicSwVersion(uint32_t version)
{
    m_Logger << 1 << "PersistentDownloadSystem::setInicSwVersion(version=" << version << ")";
    RpcBuffer buffer(4);
    // The buffer stores signed integers; getInicSwVersion casts back, so versions above 0x7FFFFFFF
    // keep their bits.
    buffer.storeInt(static_cast<int32_t>(version));
    if (store(STATE_NAMESPACE, INIC_VERSION_KEY, bytesOf(buffer)) != 0)
    {
        m_Logger << 5 << "Failed to store INIC software version!";
        return false;
    }
    return true;
}

// Changes one byte of a four-byte record by reading it, replacing the last byte and writing it
// back. If the load fails nothing is written, since the other three bytes would be lost. The value
// is stored as given, 0 included.
void PersistentDownloadSystem::enableWatchdogReset(uint8_t enable)
{
    m_Logger << 3 << "Enable WatchDog Reset!";
    std::string record;
    const int loadStatus = load(WATCHDOG_NAMESPACE, WATCHDOG_KEY, 4, record);
    if (loadStatus != 0)
    {
        m_Logger << 4 << "Can't access state of the Watchdog Reset mechanism - error code: " << loadStatus;
        return;
    }
    // Guarantees that index 3 exists when fewer than four bytes were loaded.
    record.resize(4, '\0');
    record[3] = static_cast<char>(enable);
    const int storeStatus = store(WATCHDOG_NAMESPACE, WATCHDOG_KEY, record);
    if (storeStatus != 0)
    {
        m_Logger << 4 << "Can't set new state for the Watchdog Reset mechanism - error code: " << storeStatus;
    }
}

// An empty result can mean an unknown name, a failed load or an empty record; message, set on each
// path, tells them apart. The version keeps the blanks it was padded with when stored.
std::string PersistentDownloadSystem::getCustomerUpdateVersion(const std::string& name, std::string& message)
{
    const CustomerVersionKey* pEntry = findCustomerVersion(name);
    if (pEntry == nullptr)
    {
        message = "No persistence key assigned to this customer update name.";
        return std::string();
    }
    std::string loaded;
    if (load(pEntry->m_Namespace, CUSTOMER_VERSION_KEY, 32, loaded) != 0)
    {
        m_Logger << 5 << "failure from PersClient.load, can't read customer update version "
                 << placeOf(*pEntry);
        message = "Failure from PersClient.load, cannot read customer update version";
        return std::string();
    }
    m_Logger << 2 << "PersistentDownloadSystem::getCustomerUpdateVersion: " << name << " succeeded.";
    message = "PersistentDownloadSystem::getCustomerUpdateVersion: succeeded.";
    return readTextRecord(loaded);
}

bool PersistentDownloadSystem::setCustomerUpdateVersion(const std::string& name, const std::string& version,
                                                        std::string& message)
{
    const CustomerVersionKey* pEntry = findCustomerVersion(name);
    if (pEntry == nullptr)
    {
        m_Logger << 5 << "failure from PersClient.store, customer update name " << name << " is unknown.";
        message = "Failure from PersClient.store, cannot write customer update version";
        return false;
    }
    std::string text = version;
    // Works on a copy and swaps one character for one, so the length is unchanged before
    // textRecord pads or cuts it. Line feeds are not replaced.
    std::replace(text.begin(), text.end(), '\r', ' ');
    if (store(pEntry->m_Namespace, CUSTOMER_VERSION_KEY, textRecord(text, CUSTOMER_VERSION_LENGTH)) != 0)
    {
        m_Logger << 5 << "failure from PersClient.store, can't write customer update version "
                 << placeOf(*pEntry) << " to persistence.";
        return false;
    }
    m_Logger << 2 << "  setCustomerUpdateVersion " << placeOf(*pEntry) << " succeeded.";
    message = "customer update version writing succeeds.";
    return true;
}

std::string PersistentDownloadSystem::getDefaultSparePartNumber(const std::string& variantId)
{
    const char* const partNumber = orv::velmora::common::variant::getSparePartNumber(variantId);
    // A variant without an entry in the table gives a null pointer, which must not reach the
    // std::string conversion.
    return partNumber != nullptr ? partNumber : DEFAULT_PART_NUMBER;
}

// Gives a part number that was never set the default of the unit's variant and stores it. A failed
// load leaves value at all zero bytes and is therefore handled like an unset number.
void PersistentDownloadSystem::initSparePartNumber(uint32_t key)
{
    std::string value(PART_NUMBER_LENGTH, '\0');
    std::string loaded;
    if (load(PART_NUMBER_NAMESPACE, key, 20, loaded) == 0)
    {
        value = loaded.substr(0, PART_NUMBER_LENGTH);
        value.resize(PART_NUMBER_LENGTH, '\0');
    }
    for (size_t pos = 0; pos < PART_NUMBER_LENGTH; ++pos)
    {
        // One zero byte anywhere marks the number as unset: "12345" followed by six zero bytes is
        // replaced as a whole at position 5. This is stricter than getPartNumber, which turns zero
        // bytes from position 9 on into blanks.
        if (value[pos] != '\0')
        {
            continue;
        }
        value = getDefaultSparePartNumber(getVariantId());
        m_Logger << 4 << "Uninitialized persistent spare part number " << key
                 << ", initialize with default value: " << value;
        if (store(PART_NUMBER_NAMESPACE, key, value) != 0)
        {
            m_Logger << 5 << "Failed to initialize spare part number " << key;
        }
    }
}

} // namespace orv::velmora::system::swdownload
