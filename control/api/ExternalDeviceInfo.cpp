/*
 * Compares the records of external devices and moves them to and from blank-separated text.
 * Reading fills the identifier, bus kind and module count first and then appends that many
 * modules. A failure shows in the stream's state while the record may be partly filled, so a
 * caller must test the stream before using the record.
 */
#include "control/api/ExternalDeviceInfo.h"

#include "metainfo/api/Definitions.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>

namespace orv::velmora::system::swdownload::device
{

namespace
{
const char* const UNKNOWN_NAME = "unknown";

// Goes through 64 bits so that a number too large for the field is noticed and not cut: 4294967295
// is taken, while 4294967296 sets failbit and leaves value unchanged.
bool readUnsigned(std::istream& in, uint32_t& value)
{
    uint64_t wide = 0;
    if (!definitions::readDecimal(in, wide))
    {
        return false;
    }
    if (wide > std::numeric_limits<uint32_t>::max())
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    value = static_cast<uint32_t>(wide);
    return true;
}
} // namespace

ExternalDeviceInfo::ExternalDeviceInfo() : m_Identifier(UNKNOWN_NAME), m_BusKind(BUS_KIND_NONE) {}

ExternalDeviceInfo::ExternalDeviceInfo(const DeviceIdentifier& identifier, uint32_t busKind,
                                       const std::vector<module::ModuleIdentifier>& modules)
    : m_Identifier(identifier), m_BusKind(busKind), m_Modules(modules)
{
}

bool ExternalDeviceInfo::operator==(const ExternalDeviceInfo& other) const
{
    if (m_BusKind != other.m_BusKind || m_Identifier != other.m_Identifier ||
        m_Modules.size() != other.m_Modules.size())
    {
        return false;
    }
    if (m_Modules == other.m_Modules)
    {
        return true;
    }
    // Reached only when the order differs: A, B against B, A is equal, since each module is found
    // in the other list.
    return std::all_of(m_Modules.begin(), m_Modules.end(),
                       [&other](const module::ModuleIdentifier& module) {
                           return std::find(other.m_Modules.begin(), other.m_Modules.end(), module) !=
                                  other.m_Modules.end();
                       });
}

std::ostream& operator<<(std::ostream& out, const ExternalDeviceInfo& info)
{
    out << info.getIdentifier().toString() << ' ' << info.getBusKind() << ' ' << info.getModules().size();
    for (const module::ModuleIdentifier& module : info.getModules())
    {
        // The cast makes the index go out as digits; an eight-bit value would be written as a
        // character, which the numeric read could not take back.
        out << ' ' << module.getModuleName() << ' ' << module.getModuleType() << ' '
            << static_cast<unsigned>(module.getHardwareIndex()) << ' ' << module.getVersion();
    }
    return out << '\n';
}

std::istream& operator>>(std::istream& in, ExternalDeviceInfo& info)
{
    // Clears a reused target, since modules are appended below and would otherwise join those of
    // an earlier record.
    info = ExternalDeviceInfo();
    std::string identifier;
    if (!(in >> identifier))
    {
        return in;
    }
    info.m_Identifier = DeviceIdentifier(identifier);
    uint32_t count = 0;
    if (!readUnsigned(in, info.m_BusKind) || !readUnsigned(in, count))
    {
        return in;
    }
    // The count comes from a file: modules are appended as they are read, never reserved.
    for (uint32_t n = 0; n < count && in; ++n)
    {
        std::string name = UNKNOWN_NAME;
        in >> name;
        uint32_t type = 0;
        uint64_t hardwareIndex = 0;
        uint32_t version = 0;
        if (readUnsigned(in, type) && definitions::readDecimal(in, hardwareIndex) &&
            readUnsigned(in, version))
        {
            // Only a module with all its fields read gets here. The index keeps its low eight
            // bits, so 258 in the text gives 2.
            info.m_Modules.emplace_back(name, info.m_Identifier, static_cast<uint8_t>(hardwareIndex & 0xffu),
                                        version, type);
        }
    }
    return in;
}

} // namespace orv::velmora::system::swdownload::device
