/*
 * Builds the service's fixed file locations by putting one shared root prefix in front of a
 * literal path. The path getters all go through getInternalPathPrefix(), so a change there moves
 * the whole set together.
 */
#include "state/api/ServicePaths.h"

namespace orv::velmora::system::swdownload::api
{

std::string getInternalPathPrefix()
{
    return std::string();
}

std::string getCpuModuleRegistryPath()
{
    // The literal brings its own leading slash, so no separator is added.
    return getInternalPathPrefix() + "/orv/var/swdownload/cpumoduleregistry.conf";
}

std::string getTnrRefPath()
{
    return getInternalPathPrefix() + "/orv/etc/tnrref/tnrref.csv";
}

std::string getHistoryPath()
{
    return getInternalPathPrefix() + "/orv/var/swdownload/swdlhistory";
}

std::string getSelectionFilePath()
{
    return getInternalPathPrefix() + "/orv/var/swdownload/swdlselection.tmp";
}

std::string getDeviceTablePath()
{
    return getInternalPathPrefix() + "/orv/var/swdownload/DeviceTable.txt";
}

std::string getJournalPath()
{
    return getInternalPathPrefix() + "/orv/var/swdownload/swdljournal.tmp";
}

} // namespace orv::velmora::system::swdownload::api
