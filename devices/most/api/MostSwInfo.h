#ifndef KARVEX_DEVICES_MOST_API_MOSTSWINFO_H
#define KARVEX_DEVICES_MOST_API_MOSTSWINFO_H

#include "bus/event/FieldCoding.h"
#include "devices/most/api/CSwdMOSTString.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::most
{

/**
 * One software module of a MOST device: its name, hardware index and the versions of its
 * bootloader (module type 1) and application (module type 2) parts.
 */
class MostSwInfo
{
public:
    MostSwInfo();
    MostSwInfo(const orv::carcom::mostswdl::CSwdMOSTString& name, uint8_t hardwareIndex,
               uint32_t versionType1, uint32_t versionType2);
    explicit MostSwInfo(orv::common::ipc::RpcBuffer& buffer);

    orv::carcom::mostswdl::CSwdMOSTString getName() const { return m_Name; }
    uint8_t getHardwareIndex() const { return m_HardwareIndex; }
    uint32_t getVersionType1() const { return m_VersionType1; }
    uint32_t getVersionType2() const { return m_VersionType2; }

    bool operator==(const MostSwInfo& other) const;

private:
    orv::carcom::mostswdl::CSwdMOSTString m_Name;
    uint8_t m_HardwareIndex;
    uint32_t m_VersionType1;
    uint32_t m_VersionType2;
};

using MostSwInfoList = std::vector<MostSwInfo>;

// A record: the name, then index and the two versions as ints. A list is its records back
// to back without a count, always the last field of its message: reading takes records
// while unread bytes remain.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const MostSwInfo& info);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, MostSwInfo& info);
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const MostSwInfoList& infos);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, MostSwInfoList& infos);

/// "(name,index,version1,version2)"; a list is its records back to back.
std::ostream& operator<<(std::ostream& stream, const MostSwInfo& info);
std::ostream& operator<<(std::ostream& stream, const MostSwInfoList& infos);
/// The records joined by one blank.
std::string swInfosToString(const MostSwInfoList& infos);

} // namespace orv::velmora::system::swdownload::device::most

namespace orv::communication::event
{
// A module list in a message has no count in front: not the coding of other vectors.
template <> struct FieldCoding<orv::velmora::system::swdownload::device::most::MostSwInfoList>
{
    static constexpr uint32_t MIN_BYTES = 0;
    static void write(orv::common::ipc::RpcBuffer& buffer,
                      const orv::velmora::system::swdownload::device::most::MostSwInfoList& value)
    {
        orv::velmora::system::swdownload::device::most::operator<<(buffer, value);
    }
    static void read(orv::common::ipc::RpcBuffer& buffer,
                     orv::velmora::system::swdownload::device::most::MostSwInfoList& value)
    {
        orv::velmora::system::swdownload::device::most::operator>>(buffer, value);
    }
};
} // namespace orv::communication::event

#endif
