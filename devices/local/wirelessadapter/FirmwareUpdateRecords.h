#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_FIRMWAREUPDATERECORDS_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_FIRMWAREUPDATERECORDS_H

#include <cstdint>
#include <string>
#include <vector>

/**
 * The records of the Bluetooth firmware update, little-endian, the id first:
 *
 *   TestModule        206                       4 bytes   to the adapter
 *   TestModuleCnf     206 pending ok fw(u16)   14         from it
 *   StartAdapter      400 3 2 1 custom 5       24         to it
 *   StartAdapterResult 400 success              8         from it
 *   WriteFirmware     203 path[256]            260         to it (NUL-terminated path)
 *   WriteFirmware result 203 code               8         from it
 *   UpdateProgress    202 percent               8         from it, unasked
 *   TestModuleInd     207 ok fw(u16)           10         from it, unasked
 *   StopAdapter       401 2 aborted            12         to it
 *   StopAdapterResult 401 success               8         from it
 */
namespace orv::velmora::system::wirelessadapter::api::dispatch::records
{

using Record = std::vector<uint8_t>;

constexpr uint32_t TEST_MODULE_SIZE = 4;
constexpr uint32_t TEST_MODULE_CNF_SIZE = 14;
constexpr uint32_t START_ADAPTER_SIZE = 24;
constexpr uint32_t WRITE_FIRMWARE_SIZE = 260;
constexpr uint32_t FIRMWARE_PATH_SIZE = 256;
constexpr uint32_t STOP_ADAPTER_SIZE = 12;
constexpr uint32_t RESULT_SIZE = 8;
constexpr uint32_t TEST_MODULE_IND_SIZE = 10;

// Offsets of the fields past the id.
constexpr uint32_t START_ADAPTER_CUSTOM_OFFSET = 16;
constexpr uint32_t STOP_ADAPTER_ABORTED_OFFSET = 8;
constexpr uint32_t FIRMWARE_PATH_OFFSET = 4;

/// Result codes of WriteFirmware.
enum WriteResult : int32_t
{
    ok = 0,
    unspecified_error = 1,
    file_open_error = 2,
    file_format_error = 3,
    port_open_error = 4,
    update_sync_error = 5,
    flash_process_error = 6,
    flash_crc_error = 7
};
/// The code's name for log lines, "UNKNOWN" for others.
const char* writeResultName(int32_t code);

Record testModule();
Record startAdapter(bool customUpdate);
/// False, and nothing built, for a path that does not fit the record with its NUL.
bool writeFirmware(const std::string& path, Record& record);
Record stopAdapter(bool aborted);

Record testModuleCnf(int32_t pending, int32_t moduleOk, uint16_t firmware);
/// StartAdapterResult, WriteFirmware result, UpdateProgress and StopAdapterResult: id and one i32.
Record result(uint32_t id, int32_t value);
Record testModuleInd(int32_t moduleOk, uint16_t firmware);

/// Bounds-checked reads of a received record: false when the field lies past length.
bool readU32(const uint8_t* pRecord, uint32_t length, uint32_t offset, uint32_t& value);
bool readI32(const uint8_t* pRecord, uint32_t length, uint32_t offset, int32_t& value);
bool readU16(const uint8_t* pRecord, uint32_t length, uint32_t offset, uint16_t& value);
/// The NUL-terminated path of a WriteFirmware record; false without a NUL in its field.
bool readFirmwarePath(const uint8_t* pRecord, uint32_t length, std::string& path);

} // namespace orv::velmora::system::wirelessadapter::api::dispatch::records

#endif
