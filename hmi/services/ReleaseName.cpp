/*
 * Joins a release name and its versions: the bracket opens with the MU version, even an empty one,
 * and a build number brings its own dash.
 */
#include "hmi/services/ReleaseName.h"

namespace orv::velmora::system::swdownload::dsi
{

std::string formatReleaseName(const std::string& releaseName, const std::string& muVersion,
                              const std::string& buildNumber)
{
    if (muVersion.empty() && buildNumber.empty())
    {
        return releaseName;
    }
    std::string name = releaseName + " (" + muVersion;
    if (!buildNumber.empty())
    {
        name += "-" + buildNumber;
    }
    return name + ")";
}

} // namespace orv::velmora::system::swdownload::dsi
