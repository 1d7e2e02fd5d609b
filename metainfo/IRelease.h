#pragma once

#include "metainfo/ReleaseInfo.h"

#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo
{

/// A release offered by a medium: one release, a choice of several, or a sequence to install
/// one after the other. Release names are compared exactly, case-sensitive.
class IRelease
{
public:
    virtual ~IRelease() = default;

    /// The release names this object offers.
    virtual std::vector<std::string> getReleaseList() const = 0;
    /// The releases to install for the name, in installation order; empty when there is none.
    virtual std::vector<ReleaseInfo> getReleaseSequence(const std::string& releaseName) const = 0;
    /// The named release; a default record (empty release name) when the name is unknown.
    virtual ReleaseInfo getReleaseInfo(const std::string& releaseName) const = 0;

protected:
    IRelease() = default;
    IRelease(const IRelease&) = delete;
    IRelease& operator=(const IRelease&) = delete;
};

} // namespace orv::velmora::system::swdownload::metainfo
