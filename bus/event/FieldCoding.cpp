/*
 * Codes byte vectors and string lists for an RpcBuffer and holds the count check their readers
 * share. Plain byte vectors are coded here element by element; shared ones and string lists go
 * through FieldCoding, whose shared form comes back to the byte vector operators after the
 * presence char.
 */
#include "bus/event/FieldCoding.h"

#include "platform/common/errors/InvalidArgumentException.h"

#include <sstream>

namespace orv::communication::event
{

// The product is formed in 64 bits, so no count can wrap it: 5 elements of 4 bytes against 16 left
// are refused, 4 pass. A minimum of 0 counts as 1, or it would admit every positive count.
void checkElementCount(const orv::common::ipc::RpcBuffer& buffer, int32_t count, uint32_t minBytes,
                       const char* what)
{
    const uint64_t left = buffer.getRemainingReadSize();
    if (count < 0 || static_cast<uint64_t>(count) * (minBytes == 0 ? 1 : minBytes) > left)
    {
        std::ostringstream message;
        message << "RpcBuffer: " << what << " count " << count << " at position " << buffer.getPos()
                << " does not fit the " << left << " bytes left";
        throw orv::common::errors::InvalidArgumentException(message.str());
    }
}

} // namespace orv::communication::event

namespace orv::common::ipc
{

RpcBuffer& operator<<(RpcBuffer& buffer, const std::vector<unsigned char>& bytes)
{
    buffer.storeInt(static_cast<int32_t>(bytes.size()));
    for (unsigned char byte : bytes)
    {
        buffer.storeInt(byte);
    }
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, std::vector<unsigned char>& bytes)
{
    const int32_t count = buffer.getInt();
    // Checked before the clear, so a refused count leaves the old contents.
    orv::communication::event::checkElementCount(buffer, count, 4, "byte vector");
    bytes.clear();
    bytes.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        bytes.push_back(static_cast<unsigned char>(buffer.getInt()));
    }
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const types::SmartPtr<std::vector<unsigned char>>& bytes)
{
    orv::communication::event::FieldCoding<types::SmartPtr<std::vector<unsigned char>>>::write(buffer, bytes);
    return buffer;
}

// A present vector is read into a new object and assigned last, so a throw leaves the old one in
// place.
RpcBuffer& operator>>(RpcBuffer& buffer, types::SmartPtr<std::vector<unsigned char>>& bytes)
{
    orv::communication::event::FieldCoding<types::SmartPtr<std::vector<unsigned char>>>::read(buffer, bytes);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const std::vector<std::string>& texts)
{
    orv::communication::event::FieldCoding<std::vector<std::string>>::write(buffer, texts);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, std::vector<std::string>& texts)
{
    orv::communication::event::FieldCoding<std::vector<std::string>>::read(buffer, texts);
    return buffer;
}

} // namespace orv::common::ipc
