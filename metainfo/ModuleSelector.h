#pragma once

#include "foundation/ini/IniMap.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>

namespace orv::velmora::system::swdownload::schedule
{

/**
 * The selection policy of one download plan: whether one module of one device is due.
 * Immutable after construction, so concurrent needsUpdate calls are safe. The first rule
 * that holds decides (versions compare unsigned):
 *   1. emergency modules not allowed and download type 8 (emergency): false
 *   2. check all updates: true
 *   3. check all boot-loader updates and module type 1: true
 *   4. check all application updates and module type 2: true
 *   5. check if not equal and the versions differ: true
 *   6. downgrade mode and the current version is greater than the new one: true
 *   7. module type 5 to 8 (deletions and scripts): true
 *   8. otherwise: new version greater than the current one
 */
class ModuleSelector
{
public:
    /// Download type of an emergency image, which rule 1 keeps out when so configured.
    static constexpr int DOWNLOAD_TYPE_EMERGENCY = 8;

    /// Selects every module of type 1 and 2 and the upgrades of the others; logs nothing.
    ModuleSelector();
    /// Logs "init ModuleSelector(a, b, c, d, e)" with the first five flags (level 1).
    ModuleSelector(bool checkAllUpdates, bool checkAllBootloaderUpdates, bool checkAllApplicationUpdates,
                   bool checkIfNotEqual, bool useDowngradeMode, bool allowEmergencyModules);

    bool isCheckAllUpdates() const { return m_CheckAllUpdates; }
    bool isCheckAllBootloaderUpdates() const { return m_CheckAllBootloaderUpdates; }
    bool isCheckAllApplicationUpdates() const { return m_CheckAllApplicationUpdates; }
    bool isCheckIfNotEqual() const { return m_CheckIfNotEqual; }
    bool isUseDowngradeMode() const { return m_UseDowngradeMode; }
    bool isAllowEmergencyModules() const { return m_AllowEmergencyModules; }

    bool needsUpdate(uint32_t currentVersion, uint32_t newVersion, uint32_t moduleType,
                     int downloadType) const;

private:
    // Copies share the channel.
    orv::common::logging::Logger m_Logger;
    bool m_CheckAllUpdates;
    bool m_CheckAllBootloaderUpdates;
    bool m_CheckAllApplicationUpdates;
    bool m_CheckIfNotEqual;
    bool m_UseDowngradeMode;
    bool m_AllowEmergencyModules;
};

/**
 * The selector a release description asks for: its "common" section's "CheckAllUpdates",
 * "CheckAllBootloaderUpdates", "CheckAllApplicationUpdates", "CheckIfNotEqual" and
 * "UseDowngradModeForSelection", each true only when its value without one pair of
 * enclosing double quotes is exactly "true"; emergency modules allowed.
 */
ModuleSelector createModuleSelector(const orv::common::ini::IniMapSection& commonSection);

} // namespace orv::velmora::system::swdownload::schedule
