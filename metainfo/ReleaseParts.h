#pragma once

#include "metainfo/IRelease.h"

#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo
{

/// The owned parts of a release made of other releases (a choice or a sequence).
class ReleaseParts
{
public:
    /// Takes ownership of every part that is not null.
    explicit ReleaseParts(const std::vector<IRelease*>& parts);

    const std::vector<std::unique_ptr<IRelease>>& get() const { return m_Parts; }
    /// The first answer of the parts, in order, that names a release; a default record when
    /// none does.
    ReleaseInfo findReleaseInfo(const std::string& releaseName) const;

private:
    std::vector<std::unique_ptr<IRelease>> m_Parts;
};

} // namespace orv::velmora::system::swdownload::metainfo
