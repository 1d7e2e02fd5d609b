#ifndef KARVEX_STATE_API_SERVICEPATHS_H
#define KARVEX_STATE_API_SERVICEPATHS_H

#include <string>

namespace orv::velmora::system::swdownload::api
{

/// Root prefix put in front of every fixed path of the service; empty on the unit.
std::string getInternalPathPrefix();

// The service's own files. Each call builds a fresh text from the current prefix; none of
// them touches the file system.
std::string getCpuModuleRegistryPath();
std::string getTnrRefPath();
std::string getHistoryPath();
std::string getSelectionFilePath();
std::string getDeviceTablePath();
std::string getJournalPath();

} // namespace orv::velmora::system::swdownload::api

#endif
