// Feeds random transfers of the wireless adapter to the message reader and the record
// reads of its handlers. Nothing may crash, build a message whose length passes its payload,
// or read a field past the bytes that arrived.
#include "devices/local/wirelessadapter/FirmwareUpdateRecords.h"
#include "devices/local/wirelessadapter/MsgSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace dispatch = orv::velmora::system::wirelessadapter::api::dispatch;
namespace records = dispatch::records;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(static_cast<const void*>(data), static_cast<uint32_t>(size));
    dispatch::MsgSerializer serializer;
    std::unique_ptr<dispatch::MsgAppAdapter> pMessage;
    try
    {
        pMessage = serializer.deserialize(buffer);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    if (!pMessage)
    {
        return 0;
    }
    if (pMessage->length > pMessage->getCapacity() || pMessage->sizeClass > 2)
    {
        std::abort();
    }
    const uint8_t* pPayload = pMessage->getPayload();
    const uint32_t length = pMessage->length;
    uint32_t id = 0;
    int32_t value = 0;
    uint16_t word = 0;
    for (uint32_t offset = 0; offset <= 16; offset += 2)
    {
        records::readU32(pPayload, length, offset, id);
        records::readI32(pPayload, length, offset, value);
        records::readU16(pPayload, length, offset, word);
    }
    std::string path;
    if (records::readFirmwarePath(pPayload, length, path) && path.size() >= records::FIRMWARE_PATH_SIZE)
    {
        std::abort();
    }
    return 0;
}
