#pragma once

#include "metainfo/IRelease.h"
#include "metainfo/ReleaseParts.h"

namespace orv::velmora::system::swdownload::metainfo
{

/// Releases that must be installed one after the other, offered under the name of the last.
class SequenceRelease : public IRelease
{
public:
    /// Takes ownership of the parts, given in installation order. The list must not be empty;
    /// an empty list is a broken program and ends the process.
    explicit SequenceRelease(const std::vector<IRelease*>& sequenceList);

    /// The names offered by the last part only.
    std::vector<std::string> getReleaseList() const override;
    /// Everything the earlier parts install, then what the last part installs for the name.
    std::vector<ReleaseInfo> getReleaseSequence(const std::string& releaseName) const override;
    ReleaseInfo getReleaseInfo(const std::string& releaseName) const override;

private:
    ReleaseParts m_Parts;
};

} // namespace orv::velmora::system::swdownload::metainfo
