#pragma once

#include "metainfo/IRelease.h"
#include "metainfo/ReleaseParts.h"

namespace orv::velmora::system::swdownload::metainfo
{

/// Several releases side by side on one medium; the user picks one by name.
class MultiRelease : public IRelease
{
public:
    /// Takes ownership of the parts. The list must not be empty: release detection reports a
    /// medium without a valid release before it gets here, so an empty list is a broken
    /// program and ends the process.
    explicit MultiRelease(const std::vector<IRelease*>& releaseList);

    /// The names of all parts in order; duplicates stay.
    std::vector<std::string> getReleaseList() const override;
    /// What every part that offers the name installs for it, in part order.
    std::vector<ReleaseInfo> getReleaseSequence(const std::string& releaseName) const override;
    ReleaseInfo getReleaseInfo(const std::string& releaseName) const override;

private:
    ReleaseParts m_Parts;
};

} // namespace orv::velmora::system::swdownload::metainfo
