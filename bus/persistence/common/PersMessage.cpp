/*
 * Builds and parses the byte messages for both ends of the persistence protocol. Each make
 * function sizes an RpcBuffer for the whole message, writes the three-int header and any body, and
 * returns a copy of the written bytes. The read functions check the length first and then parse
 * through a view; false means the input was null or too short. No state is kept between calls.
 */
#include "bus/persistence/common/PersMessage.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>

namespace orv::velmora::persistence::common
{

using orv::common::ipc::RpcBuffer;

namespace
{

// Leaves the write position at offset 12, where the caller continues with a status, a count or
// value bytes.
void writeHeader(RpcBuffer& buffer, uint8_t operation, uint32_t nameSpace, uint32_t key)
{
    // The operation in the low byte of the first int leaves the padding zero.
    buffer.storeInt(operation);
    buffer.storeInt(static_cast<int32_t>(nameSpace));
    buffer.storeInt(static_cast<int32_t>(key));
}

// The copy lets the message outlive the local buffer it was built in.
std::vector<uint8_t> bytesOf(const RpcBuffer& buffer)
{
    const uint8_t* pData = reinterpret_cast<const uint8_t*>(buffer.getData());
    return std::vector<uint8_t>(pData, pData + buffer.getSize());
}

// Read-only view of received bytes.
RpcBuffer viewOf(const uint8_t* pData, uint32_t size)
{
    RpcBuffer view(0);
    view.init(static_cast<const void*>(pData), size);
    return view;
}

// A count at offset 12, then records: never more than the bytes received hold.
template <class T>
bool readRecords(const uint8_t* pData, uint32_t size, uint32_t recordSize, std::vector<T>& records)
{
    records.clear();
    if (pData == nullptr || size < PersMessage::REPLY_HEADER_SIZE)
    {
        return false;
    }
    RpcBuffer view = viewOf(pData, size);
    // The header is skipped unread, so checking the operation is left to the caller.
    view.setPos(PersMessage::STATUS_OFFSET);
    // As unsigned, a negative count turns into a huge claim, which the bound below cuts down.
    const uint32_t claimed = static_cast<uint32_t>(view.getInt());
    // With 50 bytes received and 12-byte records, 34 bytes follow the count: a claim of 5 yields 2
    // records, and the last 10 bytes are ignored.
    records.resize(std::min(claimed, view.getRemainingReadSize() / recordSize));
    for (T& record : records)
    {
        view >> record;
    }
    return true;
}

} // namespace

std::vector<uint8_t> PersMessage::makeLoadRequest(uint32_t nameSpace, uint32_t key)
{
    RpcBuffer buffer(HEADER_SIZE);
    writeHeader(buffer, OP_LOAD, nameSpace, key);
    return bytesOf(buffer);
}

std::vector<uint8_t> PersMessage::makeStoreRequest(uint32_t nameSpace, uint32_t key, const void* pValue,
                                                   uint32_t size)
{
    // The value follows the header without a length field, so its size shows only in the length of
    // the message.
    RpcBuffer buffer(HEADER_SIZE + size);
    writeHeader(buffer, OP_STORE, nameSpace, key);
    // With size 0 pValue is not used and may be null.
    if (size != 0)
    {
        buffer.storeBlob(pValue, size);
    }
    return bytesOf(buffer);
}

std::vector<uint8_t> PersMessage::makeConfigureRequest(const std::vector<PersistenceKeyConfig>& items)
{
    // REPLY_HEADER_SIZE covers the header and the item count here: two items take 16 + 2 * 20 = 56
    // bytes.
    RpcBuffer buffer(REPLY_HEADER_SIZE + CONFIG_ITEM_SIZE * static_cast<uint32_t>(items.size()));
    // Each item carries its own namespace and key, so the header's stay 0.
    writeHeader(buffer, OP_CONFIGURE, 0, 0);
    buffer.storeInt(static_cast<int32_t>(items.size()));
    for (const PersistenceKeyConfig& item : items)
    {
        buffer << item;
    }
    return bytesOf(buffer);
}

bool PersMessage::readHeader(const uint8_t* pData, uint32_t size, Header& header)
{
    if (pData == nullptr || size < HEADER_SIZE)
    {
        return false;
    }
    RpcBuffer view = viewOf(pData, size);
    // The mask drops the padding, so the operation is read correctly even if those bytes are not
    // zero.
    header.m_Operation = static_cast<uint8_t>(view.getInt() & 0xFF);
    header.m_Namespace = static_cast<uint32_t>(view.getInt());
    header.m_Key = static_cast<uint32_t>(view.getInt());
    return true;
}

// Does not look at the operation: for a configure reply the int returned is the record count.
bool PersMessage::readStatus(const uint8_t* pData, uint32_t size, int32_t& status)
{
    if (pData == nullptr || size < REPLY_HEADER_SIZE)
    {
        return false;
    }
    RpcBuffer view = viewOf(pData, size);
    view.setPos(STATUS_OFFSET);
    status = view.getInt();
    return true;
}

bool PersMessage::readConfigureReply(const uint8_t* pData, uint32_t size,
                                     std::vector<PersistenceKeyStatus>& records)
{
    return readRecords(pData, size, STATUS_RECORD_SIZE, records);
}

bool PersMessage::readConfigureRequest(const uint8_t* pData, uint32_t size,
                                       std::vector<PersistenceKeyConfig>& items)
{
    return readRecords(pData, size, CONFIG_ITEM_SIZE, items);
}

std::vector<uint8_t> PersMessage::makeLoadReply(const Header& request, int32_t status,
                                                const std::vector<uint8_t>& value)
{
    RpcBuffer buffer(REPLY_HEADER_SIZE + static_cast<uint32_t>(value.size()));
    // The operation is fixed; only namespace and key are echoed from the request.
    writeHeader(buffer, OP_LOAD, request.m_Namespace, request.m_Key);
    buffer.storeInt(status);
    if (!value.empty())
    {
        buffer.storeBlob(value.data(), static_cast<uint32_t>(value.size()));
    }
    return bytesOf(buffer);
}

std::vector<uint8_t> PersMessage::makeStoreReply(const Header& request, int32_t status)
{
    RpcBuffer buffer(REPLY_HEADER_SIZE);
    writeHeader(buffer, OP_STORE, request.m_Namespace, request.m_Key);
    buffer.storeInt(status);
    return bytesOf(buffer);
}

std::vector<uint8_t> PersMessage::makeConfigureReply(const std::vector<PersistenceKeyStatus>& records)
{
    RpcBuffer buffer(REPLY_HEADER_SIZE + STATUS_RECORD_SIZE * static_cast<uint32_t>(records.size()));
    writeHeader(buffer, OP_CONFIGURE, 0, 0);
    buffer.storeInt(static_cast<int32_t>(records.size()));
    for (const PersistenceKeyStatus& record : records)
    {
        buffer << record;
    }
    return bytesOf(buffer);
}

} // namespace orv::velmora::persistence::common
