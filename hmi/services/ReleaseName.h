#ifndef KARVEX_HMI_SERVICES_RELEASENAME_H
#define KARVEX_HMI_SERVICES_RELEASENAME_H

#include <string>

namespace orv::velmora::system::swdownload::dsi
{

/**
 * The name the HMI shows for a release: "R" without versions, else "R (MU-BUILD)" with each
 * part only when present: "R (3.1-0815)", "R (3.1)", "R (-0815)".
 */
std::string formatReleaseName(const std::string& releaseName, const std::string& muVersion,
                              const std::string& buildNumber);

} // namespace orv::velmora::system::swdownload::dsi

#endif
