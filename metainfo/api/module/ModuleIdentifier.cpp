/*
 * Carries a module's identity between its key text, an RPC buffer and a stream. None of these
 * forms holds the device: the key constructor takes it as an argument, and the two readers change
 * the other fields of an existing object. Both readers gather every value before calling a setter,
 * so a failed read never leaves a half-changed identity. A module type is limited to 0 to 8 only
 * when it comes from a key; the RPC and stream readers take it as sent.
 */
#include "metainfo/api/module/ModuleIdentifier.h"

#include "foundation/DecimalText.h"
#include "metainfo/api/Definitions.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cctype>
#include <istream>
#include <limits>
#include <ostream>

namespace orv::velmora::system::swdownload::module
{

namespace
{
const char TYPE_SEPARATOR = '%';

/// The module type of a key: a signed decimal number at the start of the text (leading white
/// space skipped, anything after the digits ignored) that lies from 0 to 8; else type 0.
uint32_t parseModuleType(const std::string& text)
{
    std::string::size_type pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
    {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
    {
        negative = text[pos] == '-';
        ++pos;
    }
    uint64_t value = 0;
    // The limit is applied to the full number, so "4294967298" gives type 0 instead of being cut
    // to 32 bits and passing as 2. Text without digits, such as "ifs%", also ends here.
    if (utils::scanDecimal(text, pos, MODULE_TYPE_LAST, value) != utils::DecimalScan::FITS)
    {
        return MODULE_TYPE_NONE;
    }
    // The sign is judged after the scan: "-0" is still type 0 by value, and "-1" is refused
    // instead of being taken as 1.
    if (negative && value != 0)
    {
        return MODULE_TYPE_NONE;
    }
    return static_cast<uint32_t>(value);
}

// Reads into 64 bits first, so that 4294967296 is seen as too large instead of wrapping to 0. The
// target is written only on success.
bool readUint32(std::istream& in, uint32_t& value)
{
    uint64_t read = 0;
    if (!definitions::readDecimal(in, read))
    {
        return false;
    }
    if (read > std::numeric_limits<uint32_t>::max())
    {
        // Marks the stream as failed, as for malformed text, so the caller needs just one check
        // after a chain of reads.
        in.setstate(std::ios::failbit);
        return false;
    }
    value = static_cast<uint32_t>(read);
    return true;
}
} // namespace

ModuleIdentifier::ModuleIdentifier(const std::string& moduleName, const device::DeviceIdentifier& device,
                                   uint32_t moduleType)
    : ModuleIdentifier(moduleName, device, 0, 0, moduleType)
{
}

ModuleIdentifier::ModuleIdentifier(const std::string& moduleName, const device::DeviceIdentifier& device,
                                   uint8_t hardwareIndex, uint32_t version, uint32_t moduleType)
    : m_ModuleName(moduleName), m_Device(device), m_HardwareIndex(hardwareIndex), m_Version(version),
      m_ModuleType(moduleType)
{
}

// With two arguments the string is parsed as a key. A plain name that may contain "%" needs a
// constructor that takes the type separately, or it is cut at that sign.
ModuleIdentifier::ModuleIdentifier(const std::string& moduleKey, const device::DeviceIdentifier& device)
    : m_Device(device), m_HardwareIndex(0), m_Version(0), m_ModuleType(MODULE_TYPE_NONE)
{
    // For "a%b%2" the name is "a" and the type text is "b%2", which is no number and gives type 0.
    // A name holding "%" therefore does not survive toString() and parsing.
    const std::string::size_type separator = moduleKey.find(TYPE_SEPARATOR);
    if (separator == std::string::npos)
    {
        m_ModuleName = moduleKey;
        return;
    }
    m_ModuleName = moduleKey.substr(0, separator);
    m_ModuleType = parseModuleType(moduleKey.substr(separator + 1));
}

std::string ModuleIdentifier::toString() const
{
    // The type goes out as a signed number, as the key has always been written.
    return m_ModuleName + TYPE_SEPARATOR + std::to_string(static_cast<int32_t>(m_ModuleType));
}

bool ModuleIdentifier::operator==(const ModuleIdentifier& other) const
{
    // The installed version takes part, so the same module compares unequal once its version has
    // changed.
    return m_ModuleName == other.m_ModuleName && m_Device == other.m_Device &&
           m_ModuleType == other.m_ModuleType && m_HardwareIndex == other.m_HardwareIndex &&
           m_Version == other.m_Version;
}

bool ModuleIdentifier::operator!=(const ModuleIdentifier& other) const
{
    return !(*this == other);
}

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const ModuleIdentifier& id)
{
    buffer.storeString(id.getModuleName());
    buffer.storeInt(id.getHardwareIndex());
    buffer.storeInt(static_cast<int32_t>(id.getVersion()));
    buffer.storeInt(static_cast<int32_t>(id.getModuleType()));
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, ModuleIdentifier& id)
{
    std::string name;
    buffer >> name;
    const int32_t hardwareIndex = buffer.getInt();
    const int32_t version = buffer.getInt();
    const int32_t moduleType = buffer.getInt();
    id.setModuleName(name);
    id.setHardwareIndex(static_cast<uint8_t>(hardwareIndex & 0xff));
    // The version travels as a signed int: 4294967295 is sent as -1 and this cast restores it.
    id.setVersion(static_cast<uint32_t>(version));
    id.setModuleType(static_cast<uint32_t>(moduleType));
    return buffer;
}

std::ostream& operator<<(std::ostream& out, const ModuleIdentifier& id)
{
    return out << id.getModuleName() << ' ' << static_cast<unsigned>(id.getHardwareIndex()) << ' '
               << id.getVersion() << ' ' << id.getModuleType() << ' ';
}

std::istream& operator>>(std::istream& in, ModuleIdentifier& id)
{
    std::string name;
    uint64_t hardwareIndex = 0;
    uint32_t version = 0;
    uint32_t moduleType = 0;
    if (in >> name && definitions::readDecimal(in, hardwareIndex) && readUint32(in, version) &&
        readUint32(in, moduleType))
    {
        id.setModuleName(name);
        // A hardware index of 300 becomes 0 without failing the stream, whereas a version or type
        // beyond 32 bits fails it.
        id.setHardwareIndex(definitions::indexFromDecimal(hardwareIndex));
        id.setVersion(version);
        id.setModuleType(moduleType);
    }
    return in;
}

} // namespace orv::velmora::system::swdownload::module
