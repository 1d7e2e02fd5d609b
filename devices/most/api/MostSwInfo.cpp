/*
 * Stores, compares, serialises and prints the module records of a MOST device. The write and read
 * operators mirror each other field by field, and the list forms repeat the record form without a
 * count. A list therefore has to be the last thing in its buffer, because reading goes on until no
 * bytes are left.
 */
#include "devices/most/api/MostSwInfo.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <ostream>
#include <sstream>

namespace orv::velmora::system::swdownload::device::most
{

using orv::carcom::mostswdl::CSwdMOSTString;
using orv::common::ipc::RpcBuffer;

MostSwInfo::MostSwInfo() : m_Name(), m_HardwareIndex(0), m_VersionType1(0), m_VersionType2(0) {}

MostSwInfo::MostSwInfo(const CSwdMOSTString& name, uint8_t hardwareIndex, uint32_t versionType1,
                       uint32_t versionType2)
    : m_Name(name), m_HardwareIndex(hardwareIndex), m_VersionType1(versionType1), m_VersionType2(versionType2)
{
}

MostSwInfo::MostSwInfo(RpcBuffer& buffer) : MostSwInfo()
{
    buffer >> *this;
}

// The name's maximum length and format count too, so records that print alike can still differ.
bool MostSwInfo::operator==(const MostSwInfo& other) const
{
    return m_Name == other.m_Name && m_Name.getMaxLength() == other.m_Name.getMaxLength() &&
           m_Name.getFormat() == other.m_Name.getFormat() && m_HardwareIndex == other.m_HardwareIndex &&
           m_VersionType1 == other.m_VersionType1 && m_VersionType2 == other.m_VersionType2;
}

// The field order must match operator>>. Versions travel as signed ints and are cast back:
// 0xFFFFFFFF goes out as -1 and returns unchanged.
RpcBuffer& operator<<(RpcBuffer& buffer, const MostSwInfo& info)
{
    buffer << info.getName();
    buffer.storeInt(info.getHardwareIndex());
    buffer.storeInt(static_cast<int32_t>(info.getVersionType1()));
    buffer.storeInt(static_cast<int32_t>(info.getVersionType2()));
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, MostSwInfo& info)
{
    // Read into locals first, so info keeps its old value if the buffer throws midway.
    CSwdMOSTString name;
    buffer >> name;
    const auto hardwareIndex = static_cast<uint8_t>(buffer.getInt());
    const auto versionType1 = static_cast<uint32_t>(buffer.getInt());
    const auto versionType2 = static_cast<uint32_t>(buffer.getInt());
    info = MostSwInfo(name, hardwareIndex, versionType1, versionType2);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const MostSwInfoList& infos)
{
    for (const MostSwInfo& info : infos)
    {
        buffer << info;
    }
    return buffer;
}

// Appends without clearing: records already in infos stay, as do those read before a later one
// throws.
RpcBuffer& operator>>(RpcBuffer& buffer, MostSwInfoList& infos)
{
    // Each record consumes at least its fixed ints, so the loop ends with the bytes; a
    // record cut short throws from the buffer's bounds check.
    while (buffer.getRemainingSize() > 0)
    {
        infos.push_back(MostSwInfo(buffer));
    }
    return buffer;
}

std::ostream& operator<<(std::ostream& stream, const MostSwInfo& info)
{
    return stream << "(" << info.getName().toString() << "," << static_cast<unsigned>(info.getHardwareIndex())
                  << "," << info.getVersionType1() << "," << info.getVersionType2() << ")";
}

std::ostream& operator<<(std::ostream& stream, const MostSwInfoList& infos)
{
    for (const MostSwInfo& info : infos)
    {
        stream << info;
    }
    return stream;
}

// Unlike the list's stream operator, puts a blank between records; an empty list gives an empty
// string.
std::string swInfosToString(const MostSwInfoList& infos)
{
    std::ostringstream text;
    for (size_t i = 0; i < infos.size(); ++i)
    {
        text << (i == 0 ? "" : " ") << infos[i];
    }
    return text.str();
}

} // namespace orv::velmora::system::swdownload::device::most
