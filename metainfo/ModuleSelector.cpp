/*
 * Decides whether a module is to be updated, from its current and new version, its type and its
 * download type. createModuleSelector turns a common section into the flags, and needsUpdate tests
 * them in order until one settles the answer. With no check flag set, a newer version decides,
 * apart from a range of module types that is selected at any version.
 */
#include "metainfo/ModuleSelector.h"

#include "foundation/TextUtils.h"
#include "metainfo/api/module/ModuleIdentifier.h"

namespace orv::velmora::system::swdownload::schedule
{

namespace
{
const char* const LOGGER_CHANNEL = "orv.system.zuru.schedule";

// The comparison is exact: True or 1 counts as false, and so does a missing key.
bool isTrue(const orv::common::ini::IniMapSection& section, const char* key)
{
    const auto it = section.find(key);
    return it != section.end() && utils::unquote(it->second) == "true";
}
} // namespace

// With these defaults needsUpdate returns true for every module, since all updates are selected
// and emergency modules are allowed.
ModuleSelector::ModuleSelector()
    : m_Logger(LOGGER_CHANNEL), m_CheckAllUpdates(true), m_CheckAllBootloaderUpdates(true),
      m_CheckAllApplicationUpdates(true), m_CheckIfNotEqual(false), m_UseDowngradeMode(false),
      m_AllowEmergencyModules(true)
{
}

ModuleSelector::ModuleSelector(bool checkAllUpdates, bool checkAllBootloaderUpdates,
                               bool checkAllApplicationUpdates, bool checkIfNotEqual, bool useDowngradeMode,
                               bool allowEmergencyModules)
    : m_Logger(LOGGER_CHANNEL), m_CheckAllUpdates(checkAllUpdates),
      m_CheckAllBootloaderUpdates(checkAllBootloaderUpdates),
      m_CheckAllApplicationUpdates(checkAllApplicationUpdates), m_CheckIfNotEqual(checkIfNotEqual),
      m_UseDowngradeMode(useDowngradeMode), m_AllowEmergencyModules(allowEmergencyModules)
{
    m_Logger << 1 << "init ModuleSelector(" << m_CheckAllUpdates << ", " << m_CheckAllBootloaderUpdates
             << ", " << m_CheckAllApplicationUpdates << ", " << m_CheckIfNotEqual << ", "
             << m_UseDowngradeMode << ")";
}

bool ModuleSelector::needsUpdate(uint32_t currentVersion, uint32_t newVersion, uint32_t moduleType,
                                 int downloadType) const
{
    using namespace module;
    // Stands first so that no flag below can select an emergency module when these are disallowed.
    if (!m_AllowEmergencyModules && downloadType == DOWNLOAD_TYPE_EMERGENCY)
    {
        return false;
    }
    if (m_CheckAllUpdates)
    {
        return true;
    }
    if (m_CheckAllBootloaderUpdates && moduleType == MODULE_TYPE_BOOTLOADER)
    {
        return true;
    }
    if (m_CheckAllApplicationUpdates && moduleType == MODULE_TYPE_APPLICATION)
    {
        return true;
    }
    if (m_CheckIfNotEqual && currentVersion != newVersion)
    {
        return true;
    }
    // Together with the final comparison this selects any version difference, 2 to 1 as well as 1
    // to 2; equal versions fall through.
    if (m_UseDowngradeMode && currentVersion > newVersion)
    {
        return true;
    }
    // A range test: it depends on the numeric order of the type constants and takes in those
    // between the two.
    if (moduleType >= MODULE_TYPE_FILE_DELETION && moduleType <= MODULE_TYPE_POSTSCRIPT)
    {
        return true;
    }
    return newVersion > currentVersion;
}

ModuleSelector createModuleSelector(const orv::common::ini::IniMapSection& commonSection)
{
    // An empty section turns all five check flags off, unlike the default constructor; emergency
    // modules stay allowed whatever the section says.
    return ModuleSelector(
        isTrue(commonSection, "CheckAllUpdates"), isTrue(commonSection, "CheckAllBootloaderUpdates"),
        isTrue(commonSection, "CheckAllApplicationUpdates"), isTrue(commonSection, "CheckIfNotEqual"),
        isTrue(commonSection, "UseDowngradModeForSelection"), true);
}

} // namespace orv::velmora::system::swdownload::schedule
