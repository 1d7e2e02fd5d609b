/*
 * Supplies an empty path prefix, which leaves fixed paths unchanged.
 */
#include "state/ServicePaths.h"

namespace orv::velmora::system::swdownload::api
{

std::string getInternalPathPrefix()
{
    return std::string();
}

} // namespace orv::velmora::system::swdownload::api
