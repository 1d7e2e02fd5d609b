/*
 * Builds the firmware-update records byte by byte and reads fields back out of received ones. The
 * builders append to a vector through one little-endian writer, so the order of the appends is the
 * layout. The integer readers share one bounds-checked counterpart, and a reader that returns
 * false leaves the caller's output as it was. No state is kept between calls.
 */
#include "devices/local/wirelessadapter/FirmwareUpdateRecords.h"

#include "devices/local/wirelessadapter/WladapWire.h"

#include <algorithm>
#include <cstring>

namespace orv::velmora::system::wirelessadapter::api::dispatch::records
{

namespace
{
void putLittleEndian(Record& record, uint64_t value, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
    {
        // Lowest byte first whatever the host's byte order: 400 is 0x190, so four bytes come out
        // as 90 01 00 00.
        record.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void putU32(Record& record, uint32_t value)
{
    putLittleEndian(record, value, 4);
}

bool readLittleEndian(const uint8_t* pRecord, uint32_t length, uint32_t offset, uint32_t bytes,
                      uint32_t& value)
{
    // Testing offset first keeps the unsigned subtraction from wrapping. With length 14, a u16 at
    // offset 12 just fits, while a u32 there is refused because only 2 bytes remain.
    if (offset > length || length - offset < bytes)
    {
        return false;
    }
    value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
    {
        // Widened before the shift, since a byte would otherwise promote to signed int and 0x80 or
        // more shifted by 24 would reach the sign bit.
        value |= static_cast<uint32_t>(pRecord[offset + i]) << (8 * i);
    }
    return true;
}
} // namespace

const char* writeResultName(int32_t code)
{
    static const char* const NAMES[] = {"ok",
                                        "unspecified_error",
                                        "file_open_error",
                                        "file_format_error",
                                        "port_open_error",
                                        "update_sync_error",
                                        "flash_process_error",
                                        "flash_crc_error"};
    return code >= 0 && code < 8 ? NAMES[code] : "UNKNOWN";
}

Record testModule()
{
    Record record;
    putU32(record, wire::ARQT_UF_TEST_MODULE);
    return record;
}

Record startAdapter(bool customUpdate)
{
    Record record;
    // The flag is the fifth word, so it lands at byte 4 * 4 = 16, which
    // START_ADAPTER_CUSTOM_OFFSET must match.
    for (uint32_t word : {wire::ARQT_MC_START_ADAPTER, 3u, 2u, 1u, customUpdate ? 1u : 0u, 5u})
    {
        putU32(record, word);
    }
    return record;
}

bool writeFirmware(const std::string& path, Record& record)
{
    // At most 255 characters leave room for the NUL. An embedded NUL is refused because
    // readFirmwarePath would stop there and return a shortened path.
    if (path.size() >= FIRMWARE_PATH_SIZE || path.find('\0') != std::string::npos)
    {
        return false;
    }
    record.clear();
    putU32(record, wire::ARQT_UF_WRITE_FIRMWARE);
    record.insert(record.end(), path.begin(), path.end());
    // The zero fill both terminates the path and brings the record to its fixed size.
    record.resize(WRITE_FIRMWARE_SIZE, 0);
    return true;
}

Record stopAdapter(bool aborted)
{
    Record record;
    for (uint32_t word : {wire::ARQT_MC_STOP_ADAPTER, 2u, aborted ? 1u : 0u})
    {
        putU32(record, word);
    }
    return record;
}

Record testModuleCnf(int32_t pending, int32_t moduleOk, uint16_t firmware)
{
    Record record;
    putU32(record, wire::ARQT_UF_TEST_MODULE);
    putU32(record, static_cast<uint32_t>(pending));
    putU32(record, static_cast<uint32_t>(moduleOk));
    putLittleEndian(record, firmware, 2);
    return record;
}

Record result(uint32_t id, int32_t value)
{
    Record record;
    putU32(record, id);
    putU32(record, static_cast<uint32_t>(value));
    return record;
}

Record testModuleInd(int32_t moduleOk, uint16_t firmware)
{
    Record record;
    putU32(record, wire::ARQT_UF_TEST_MODULE_IND);
    putU32(record, static_cast<uint32_t>(moduleOk));
    putLittleEndian(record, firmware, 2);
    return record;
}

bool readU32(const uint8_t* pRecord, uint32_t length, uint32_t offset, uint32_t& value)
{
    return readLittleEndian(pRecord, length, offset, 4, value);
}

bool readI32(const uint8_t* pRecord, uint32_t length, uint32_t offset, int32_t& value)
{
    uint32_t word = 0;
    if (!readLittleEndian(pRecord, length, offset, 4, word))
    {
        return false;
    }
    value = static_cast<int32_t>(word);
    return true;
}

bool readU16(const uint8_t* pRecord, uint32_t length, uint32_t offset, uint16_t& value)
{
    uint32_t word = 0;
    if (!readLittleEndian(pRecord, length, offset, 2, word))
    {
        return false;
    }
    value = static_cast<uint16_t>(word);
    return true;
}

bool readFirmwarePath(const uint8_t* pRecord, uint32_t length, std::string& path)
{
    if (length < FIRMWARE_PATH_OFFSET)
    {
        return false;
    }
    // A record shorter than 260 bytes still passes if its NUL arrived; the search stays within
    // both the received bytes and the field.
    const uint32_t field = std::min(length - FIRMWARE_PATH_OFFSET, FIRMWARE_PATH_SIZE);
    const void* pEnd = std::memchr(pRecord + FIRMWARE_PATH_OFFSET, 0, field);
    if (pEnd == nullptr)
    {
        return false;
    }
    path.assign(reinterpret_cast<const char*>(pRecord + FIRMWARE_PATH_OFFSET),
                static_cast<const uint8_t*>(pEnd) - (pRecord + FIRMWARE_PATH_OFFSET));
    return true;
}

} // namespace orv::velmora::system::wirelessadapter::api::dispatch::records
