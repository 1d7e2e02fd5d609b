#include "metainfo/SingleRelease.h"

namespace orv::velmora::system::swdownload::metainfo
{

SingleRelease::SingleRelease(const ReleaseInfo& releaseInfo) : m_ReleaseInfo(releaseInfo) {}

std::vector<std::string> SingleRelease::getReleaseList() const
{
    return {m_ReleaseInfo.getReleaseName()};
}

std::vector<ReleaseInfo> SingleRelease::getReleaseSequence(const std::string& releaseName) const
{
    // An empty name asks for "whatever this part installs": the earlier parts of a sequence
    // are asked that way.
    if (releaseName.empty() || releaseName == m_ReleaseInfo.getReleaseName())
    {
        return {m_ReleaseInfo};
    }
    return {};
}

ReleaseInfo SingleRelease::getReleaseInfo(const std::string& releaseName) const
{
    if (releaseName == m_ReleaseInfo.getReleaseName())
    {
        return m_ReleaseInfo;
    }
    return ReleaseInfo();
}

} // namespace orv::velmora::system::swdownload::metainfo
