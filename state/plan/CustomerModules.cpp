/*
 * Classifies modules by text tests over constant tables and keeps no state between calls. The
 * central decision is getCustomerUpdateName(): it searches the device name for known words first
 * and tries the prefixes of the module key only when none is found, customer prefixes before
 * standard ones. isCustomerUpdateModule() asks the same question and drops the name, while
 * isDataModule() reads the flag in the device table.
 */
#include "state/plan/CustomerModules.h"

#include <cstddef>

namespace orv::velmora::system::swdownload::customer
{

namespace
{
struct DeviceEntry
{
    const char* m_Name;
    bool m_DataModule;
};

struct PrefixEntry
{
    const char* m_Prefix;
    const char* m_BaseName;
};

// The order of the entries decides which one counts when a text contains several of the names.
const DeviceEntry DEVICE_NAMES[] = {{"bluetooth", false}, {"mapupdate", true}, {"personalpoi", true}};
const PrefixEntry CUSTOMER_PREFIXES[] = {
    {"customermirrorlink", "mirrorlink"}, {"customstationdb", "stationdb"}, {"usbsurfstick", "usbsurfstick"}};
const PrefixEntry STANDARD_PREFIXES[] = {
    {"mirrorlink", "mirrorlink"}, {"stationdb", "stationdb"}, {"networkmgr", "usbsurfstick"}};

template <std::size_t N>
bool matchPrefix(const PrefixEntry (&table)[N], const std::string& moduleKey, std::string& baseName)
{
    for (const PrefixEntry& entry : table)
    {
        const std::string prefix(entry.m_Prefix);
        if (moduleKey.compare(0, prefix.size(), prefix) != 0)
        {
            continue;
        }
        // The key must end or be delimited here: "mirrorlink" and "mirrorlink_2" match, while
        // "mirrorlinkx" goes on to the next entry.
        if (moduleKey.size() == prefix.size() || moduleKey[prefix.size()] == '_' ||
            moduleKey[prefix.size()] == '%')
        {
            baseName = entry.m_BaseName;
            return true;
        }
    }
    return false;
}
} // namespace

bool getCustomerModuleBaseName(const std::string& moduleKey, std::string& baseName)
{
    return matchPrefix(CUSTOMER_PREFIXES, moduleKey, baseName);
}

bool getStandardModuleBaseName(const std::string& moduleKey, std::string& baseName)
{
    return matchPrefix(STANDARD_PREFIXES, moduleKey, baseName);
}

bool getCustomerUpdateName(const std::string& deviceName, const std::string& moduleKey, std::string& name,
                           bool& deviceKind, bool& moduleKind)
{
    name.clear();
    deviceKind = false;
    moduleKind = false;
    for (const DeviceEntry& entry : DEVICE_NAMES)
    {
        if (deviceName.find(entry.m_Name) != std::string::npos)
        {
            // The loop goes on after a hit, so "bluetooth_mapupdate" ends with "mapupdate".
            name = entry.m_Name;
            deviceKind = true;
        }
    }
    if (deviceKind)
    {
        return true;
    }
    if (getCustomerModuleBaseName(moduleKey, name) || getStandardModuleBaseName(moduleKey, name))
    {
        moduleKind = true;
        return true;
    }
    return false;
}

bool isCustomerUpdateModule(const std::string& deviceName, const std::string& moduleKey)
{
    std::string name;
    bool deviceKind = false;
    bool moduleKind = false;
    return getCustomerUpdateName(deviceName, moduleKey, name, deviceKind, moduleKind);
}

bool isDataModule(const std::string& text)
{
    for (const DeviceEntry& entry : DEVICE_NAMES)
    {
        if (text.find(entry.m_Name) != std::string::npos)
        {
            // The first hit decides here, unlike in getCustomerUpdateName(): "bluetooth_mapupdate"
            // gives false, the flag of "bluetooth".
            return entry.m_DataModule;
        }
    }
    return false;
}

} // namespace orv::velmora::system::swdownload::customer
