#ifndef KARVEX_STATE_PLAN_CUSTOMERMODULES_H
#define KARVEX_STATE_PLAN_CUSTOMERMODULES_H

#include <string>

namespace orv::velmora::system::swdownload::customer
{

/**
 * Whether a module is customer-updatable, and under which name the unit keeps its version:
 * a device whose name contains "bluetooth", "mapupdate" or "personalpoi" gives that name for
 * every module (the last one contained wins; deviceKind set); otherwise a module key with a
 * customer prefix ("customermirrorlink", "customstationdb", "usbsurfstick") or a standard one
 * ("mirrorlink", "stationdb", "networkmgr" for "usbsurfstick") gives its base name
 * (moduleKind set). A prefix matches when the key ends there or goes on with "_" or "%".
 */
bool getCustomerUpdateName(const std::string& deviceName, const std::string& moduleKey, std::string& name,
                           bool& deviceKind, bool& moduleKind);
bool isCustomerUpdateModule(const std::string& deviceName, const std::string& moduleKey);
/// Decided by the first of "bluetooth" (no), "mapupdate", "personalpoi" (yes) the text contains.
bool isDataModule(const std::string& text);
/// The base name of a customer prefix; baseName is left alone when none matches.
bool getCustomerModuleBaseName(const std::string& moduleKey, std::string& baseName);
/// The base name of a standard prefix; baseName is left alone when none matches.
bool getStandardModuleBaseName(const std::string& moduleKey, std::string& baseName);

} // namespace orv::velmora::system::swdownload::customer

#endif
