#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_WLADAPWIRE_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_WLADAPWIRE_H

#include <cstdint>

// The wire of the wireless-adapter channel, shared by the client, the Bluetooth updater and
// the stand-in adapter. A message travels as RpcBuffer ints id, length and size class, then
// the first length bytes of its payload (a little-endian record whose first u32 is the id).
namespace orv::velmora::system::wirelessadapter::api::dispatch::wire
{

constexpr const char* CHANNEL_NAME = "orv.velmora.swdownload.wirelessadapter";

constexpr uint32_t SIZE_CLASS_SMALL = 0;
constexpr uint32_t SIZE_CLASS_MEDIUM = 1;
constexpr uint32_t SIZE_CLASS_LARGE = 2;
constexpr uint32_t SMALL_CAPACITY = 64;
constexpr uint32_t MEDIUM_CAPACITY = 768;
constexpr uint32_t LARGE_CAPACITY = 16384;
constexpr uint32_t MAX_PAYLOAD = LARGE_CAPACITY;
/// Bytes in front of the payload: id, length and size class.
constexpr uint32_t HEADER_SIZE = 12;
/// Transfer buffer of each direction: the largest payload and room for the header.
constexpr uint32_t TRANSFER_BUFFER_SIZE = MAX_PAYLOAD + 16;

// Ids of the firmware update and module control records (names in ArqtNames).
constexpr uint32_t ARQT_UF_UPDATE_PROGRESS = 202;
constexpr uint32_t ARQT_UF_WRITE_FIRMWARE = 203;
constexpr uint32_t ARQT_UF_TEST_MODULE = 206;
constexpr uint32_t ARQT_UF_TEST_MODULE_IND = 207;
constexpr uint32_t ARQT_MC_START_ADAPTER = 400;
constexpr uint32_t ARQT_MC_STOP_ADAPTER = 401;

} // namespace orv::velmora::system::wirelessadapter::api::dispatch::wire

#endif
