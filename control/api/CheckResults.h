#ifndef KARVEX_CONTROL_API_CHECKRESULTS_H
#define KARVEX_CONTROL_API_CHECKRESULTS_H

#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleIdentifier.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/// One external device that appeared, disappeared or changed since the device table was stored.
struct DeviceChangeEntry
{
    enum ChangeKind : uint8_t
    {
        LOST = 2,
        NEW = 3,
        UNREADABLE = 4,
        MODULES_DIFFER = 5
    };
    enum ModuleChange : uint8_t
    {
        LOWER_VERSION = 0x01,
        HIGHER_VERSION = 0x02,
        MODULE_MISSING = 0x04,
        MODULE_EXTRA = 0x08
    };

    device::DeviceIdentifier device;
    uint8_t deviceKind = 0; // low byte of the device's bus kind
    uint8_t changeKind = 0;
    uint8_t moduleChanges = 0; // ModuleChange flags, only for MODULES_DIFFER
};

enum IncompatibilityKind : uint32_t
{
    older_version = 0,
    newer_version = 1,
    not_present = 2,
    not_referred = 3
};

/// One installed module that differs from what the last plan should have left behind.
struct IncompatibleModuleEntry
{
    device::DeviceIdentifier device;
    module::ModuleIdentifier module;
    uint32_t kind = not_present; // an IncompatibilityKind
    uint32_t expectedVersion = 0;
};

/// A file named by a module's information file whose hash value or signature failed.
struct IntegrityErrorEntry
{
    module::ModuleIdentifier module;
    std::string fileName;
};

/// What the integrity check found on the head unit.
struct IntegrityCheckResult
{
    std::string deviceName;
    std::vector<module::ModuleIdentifier> signatureErrors;
    std::vector<IntegrityErrorEntry> integrityErrors;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
