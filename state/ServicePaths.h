#ifndef KARVEX_STATE_SERVICEPATHS_H
#define KARVEX_STATE_SERVICEPATHS_H

#include <string>

namespace orv::velmora::system::swdownload::api
{

/// Root prefix put in front of every fixed path of the service; empty on the unit.
std::string getInternalPathPrefix();

} // namespace orv::velmora::system::swdownload::api

#endif
