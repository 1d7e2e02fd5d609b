#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::system::swdownload::device
{

/// Names one download device: its registered name and its index among devices of that name.
/// The text form ("cpuplus", "most#3") is stored in plan and journal files and exchanged
/// with the HMI and diagnosis, so it must read back exactly.
class DeviceIdentifier
{
public:
    DeviceIdentifier();
    DeviceIdentifier(const std::string& name, uint8_t index);
    /// Parses the text form: the index follows the last "#", so a name may hold "#" itself.
    explicit DeviceIdentifier(const std::string& text);

    std::string getName() const { return m_Name; }
    uint8_t getIndex() const { return m_Index; }

    /// The name alone for index 0, else name, "#" and the decimal index.
    std::string toString() const;

    bool operator==(const DeviceIdentifier& other) const;
    bool operator!=(const DeviceIdentifier& other) const;
    /// Byte-wise, case-sensitive order of the names, then the index; plan files list their
    /// device sections in this order.
    bool operator<(const DeviceIdentifier& other) const;
    bool operator>(const DeviceIdentifier& other) const;

private:
    std::string m_Name;
    uint8_t m_Index;
};

/// RPC form: the name as a string, then the index as an int; reading keeps its low 8 bits.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const DeviceIdentifier& id);
/// Leaves the identifier unchanged when the buffer does not hold a whole one.
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, DeviceIdentifier& id);

/// Stream form: name, blank, decimal index, blank. A name with blanks does not survive it.
std::ostream& operator<<(std::ostream& out, const DeviceIdentifier& id);
std::istream& operator>>(std::istream& in, DeviceIdentifier& id);

} // namespace orv::velmora::system::swdownload::device
