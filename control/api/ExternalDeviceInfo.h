#ifndef KARVEX_CONTROL_API_EXTERNALDEVICEINFO_H
#define KARVEX_CONTROL_API_EXTERNALDEVICEINFO_H

#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleIdentifier.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

/// Bus kinds of the external device table.
enum ExternalBusKind : uint32_t
{
    BUS_KIND_NONE = 0,
    BUS_KIND_CAN_DISPLAY = 1,
    BUS_KIND_MOST = 3
};

/// The record of one device on an outside bus with the modules installed on it.
class ExternalDeviceInfo
{
public:
    /// Identifier "unknown", bus kind none, no modules.
    ExternalDeviceInfo();
    ExternalDeviceInfo(const DeviceIdentifier& identifier, uint32_t busKind,
                       const std::vector<module::ModuleIdentifier>& modules);

    const DeviceIdentifier& getIdentifier() const { return m_Identifier; }
    uint32_t getBusKind() const { return m_BusKind; }
    const std::vector<module::ModuleIdentifier>& getModules() const { return m_Modules; }

    /// Same bus kind, identifier and module count, and the modules equal in order or every
    /// module of this record found among the other's (how often is not checked).
    bool operator==(const ExternalDeviceInfo& other) const;
    bool operator!=(const ExternalDeviceInfo& other) const { return !(*this == other); }

    friend std::istream& operator>>(std::istream& in, ExternalDeviceInfo& info);

private:
    DeviceIdentifier m_Identifier;
    uint32_t m_BusKind;
    std::vector<module::ModuleIdentifier> m_Modules;
};

/**
 * One line of the device table file: identifier text, bus kind, module count, then per
 * module its name, type, hardware index and version; fields separated by one blank, the
 * line ended by a line feed. The format has no quoting.
 */
std::ostream& operator<<(std::ostream& out, const ExternalDeviceInfo& info);
/// Reads one record; line breaks mean nothing to it. A field that is not a number fails the stream.
std::istream& operator>>(std::istream& in, ExternalDeviceInfo& info);

} // namespace orv::velmora::system::swdownload::device

#endif
