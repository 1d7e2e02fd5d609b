#pragma once

#include "metainfo/IRelease.h"

namespace orv::velmora::system::swdownload::metainfo
{

/// One release description found on a medium.
class SingleRelease : public IRelease
{
public:
    explicit SingleRelease(const ReleaseInfo& releaseInfo);

    std::vector<std::string> getReleaseList() const override;
    /// The record for its own name and also for an empty name.
    std::vector<ReleaseInfo> getReleaseSequence(const std::string& releaseName) const override;
    ReleaseInfo getReleaseInfo(const std::string& releaseName) const override;

private:
    const ReleaseInfo m_ReleaseInfo;
};

} // namespace orv::velmora::system::swdownload::metainfo
