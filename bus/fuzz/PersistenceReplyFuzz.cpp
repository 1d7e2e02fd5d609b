// Feeds random replies of the persistence master to the readers the persistence client
// uses: header, status, configure records (bounded by the bytes received) and the raw value
// that follows a load's status. Nothing may crash or read outside the reply.
#include "bus/persistence/common/PersMessage.h"
#include "bus/persistence/common/RawBuffer.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace orv::velmora::persistence::common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t length = static_cast<uint32_t>(size);
    PersMessage::Header header;
    const bool hasHeader = PersMessage::readHeader(data, length, header);
    int32_t status = 0;
    const bool hasStatus = PersMessage::readStatus(data, length, status);
    if (hasStatus && !hasHeader)
    {
        std::abort();
    }
    std::vector<PersistenceKeyStatus> records;
    if (PersMessage::readConfigureReply(data, length, records) &&
        PersMessage::REPLY_HEADER_SIZE + records.size() * PersMessage::STATUS_RECORD_SIZE > length)
    {
        std::abort(); // more records than the reply holds
    }
    std::vector<PersistenceKeyConfig> items;
    PersMessage::readConfigureRequest(data, length, items);
    if (hasStatus)
    {
        // A load's value: the bytes after the status, into a buffer of the client's size.
        orv::common::ipc::RpcBuffer value(64);
        value.storeBlob(data + PersMessage::REPLY_HEADER_SIZE, length - PersMessage::REPLY_HEADER_SIZE);
        value.setPos(0);
        try
        {
            RawBuffer raw;
            value >> raw;
        }
        catch (const orv::common::errors::InvalidArgumentException&)
        {
            // fewer than 4 bytes for the count
        }
    }
    return 0;
}
