#pragma once

#include "metainfo/api/module/DeviceIdentifier.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orv::velmora::system::swdownload::module
{

/// Kinds of module; the value is the number after "%" in a module key.
enum ModuleType : uint32_t
{
    MODULE_TYPE_NONE = 0,
    MODULE_TYPE_BOOTLOADER = 1,
    MODULE_TYPE_APPLICATION = 2,
    MODULE_TYPE_FILE_COPY = 3,
    MODULE_TYPE_DIR_COPY = 4,
    MODULE_TYPE_FILE_DELETION = 5,
    MODULE_TYPE_DIR_DELETION = 6,
    MODULE_TYPE_PRESCRIPT = 7,
    MODULE_TYPE_POSTSCRIPT = 8,
    MODULE_TYPE_LAST = MODULE_TYPE_POSTSCRIPT
};

/// One module of one device: name, device, hardware index, installed version (0 when not
/// installed) and module type.
class ModuleIdentifier
{
public:
    ModuleIdentifier(const std::string& moduleName, const device::DeviceIdentifier& device,
                     uint32_t moduleType);
    ModuleIdentifier(const std::string& moduleName, const device::DeviceIdentifier& device,
                     uint8_t hardwareIndex, uint32_t version, uint32_t moduleType);
    /// From a module key "name%type": the name ends at the first "%"; a type that is not a
    /// number from 0 to 8 gives type 0.
    ModuleIdentifier(const std::string& moduleKey, const device::DeviceIdentifier& device);

    std::string getModuleName() const { return m_ModuleName; }
    void setModuleName(const std::string& moduleName) { m_ModuleName = moduleName; }
    device::DeviceIdentifier getDeviceIdentifier() const { return m_Device; }
    void setDeviceIdentifier(const device::DeviceIdentifier& device) { m_Device = device; }
    uint8_t getHardwareIndex() const { return m_HardwareIndex; }
    void setHardwareIndex(uint8_t hardwareIndex) { m_HardwareIndex = hardwareIndex; }
    uint32_t getVersion() const { return m_Version; }
    void setVersion(uint32_t version) { m_Version = version; }
    uint32_t getModuleType() const { return m_ModuleType; }
    void setModuleType(uint32_t moduleType) { m_ModuleType = moduleType; }

    /// The module key: name, "%", and the module type in decimal ("ifs%2").
    std::string toString() const;

    bool operator==(const ModuleIdentifier& other) const;
    bool operator!=(const ModuleIdentifier& other) const;

private:
    std::string m_ModuleName;
    device::DeviceIdentifier m_Device;
    uint8_t m_HardwareIndex;
    uint32_t m_Version;
    uint32_t m_ModuleType;
};

/// RPC form: name, hardware index, version and type; the device is not part of it, and
/// reading leaves the target's device unchanged (the other processor reports its installed
/// modules this way). Reading keeps the low 8 bits of the hardware index and leaves the
/// identity unchanged when the buffer does not hold a whole one.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const ModuleIdentifier& id);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, ModuleIdentifier& id);

/// Stream form: name, hardware index, version and type, each followed by a blank. The device
/// is not part of it; reading leaves the target's device unchanged.
std::ostream& operator<<(std::ostream& out, const ModuleIdentifier& id);
std::istream& operator>>(std::istream& in, ModuleIdentifier& id);

} // namespace orv::velmora::system::swdownload::module
