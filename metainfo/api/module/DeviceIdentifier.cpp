/*
 * Converts a device name and index to and from three forms: text with "#", an RPC buffer and a
 * blank-separated stream. The RPC and stream readers collect the parts in locals and assign the
 * identifier last, so a failed read leaves the target as it was. Equality and order work on the
 * two fields directly, which lets identifiers serve as map keys.
 */
#include "metainfo/api/module/DeviceIdentifier.h"

#include "metainfo/api/Definitions.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <istream>
#include <ostream>

namespace orv::velmora::system::swdownload::device
{

namespace
{
const char* const DEFAULT_NAME = "unknown";
const char INDEX_SEPARATOR = '#';
} // namespace

DeviceIdentifier::DeviceIdentifier() : m_Name(DEFAULT_NAME), m_Index(0) {}

DeviceIdentifier::DeviceIdentifier(const std::string& name, uint8_t index) : m_Name(name), m_Index(index) {}

DeviceIdentifier::DeviceIdentifier(const std::string& text) : m_Index(0)
{
    const std::string::size_type separator = text.rfind(INDEX_SEPARATOR);
    if (separator == std::string::npos)
    {
        m_Name = text;
        return;
    }
    m_Name = text.substr(0, separator);
    // Index text that is not a number from 0 to 255 gives 0, so "x#256" ends up equal to plain
    // "x".
    m_Index = definitions::toIndex(text.substr(separator + 1));
}

std::string DeviceIdentifier::toString() const
{
    if (m_Index == 0)
    {
        return m_Name;
    }
    return m_Name + INDEX_SEPARATOR + std::to_string(m_Index);
}

bool DeviceIdentifier::operator==(const DeviceIdentifier& other) const
{
    return m_Index == other.m_Index && m_Name == other.m_Name;
}

bool DeviceIdentifier::operator!=(const DeviceIdentifier& other) const
{
    return !(*this == other);
}

bool DeviceIdentifier::operator<(const DeviceIdentifier& other) const
{
    // std::string compares through char_traits<char>, which orders bytes as unsigned char.
    const int byName = m_Name.compare(other.m_Name);
    // The index decides only between equal names, and as a number: "most#2" comes before
    // "most#10".
    if (byName != 0)
    {
        return byName < 0;
    }
    return m_Index < other.m_Index;
}

bool DeviceIdentifier::operator>(const DeviceIdentifier& other) const
{
    return other < *this;
}

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const DeviceIdentifier& id)
{
    buffer.storeString(id.getName());
    buffer.storeInt(id.getIndex());
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, DeviceIdentifier& id)
{
    std::string name;
    buffer >> name;
    const int32_t index = buffer.getInt();
    // The mask wraps, so 256 becomes 0 and -1 becomes 255; the text form gives 0 for both.
    id = DeviceIdentifier(name, static_cast<uint8_t>(index & 0xff));
    return buffer;
}

std::ostream& operator<<(std::ostream& out, const DeviceIdentifier& id)
{
    return out << id.getName() << ' ' << static_cast<unsigned>(id.getIndex()) << ' ';
}

std::istream& operator>>(std::istream& in, DeviceIdentifier& id)
{
    std::string name;
    uint64_t index = 0;
    // "most abc" fails the stream and skips the assignment, while "most 300" reads well and gives
    // index 0.
    if (in >> name && definitions::readDecimal(in, index))
    {
        id = DeviceIdentifier(name, definitions::indexFromDecimal(index));
    }
    return in;
}

} // namespace orv::velmora::system::swdownload::device
