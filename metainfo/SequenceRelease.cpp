/*
 * Chains releases in installation order: only the last part's names are offered, but the sequence
 * covers the earlier parts too.
 */
#include "metainfo/SequenceRelease.h"

#include "platform/common/errors/AssertFatal.h"

namespace orv::velmora::system::swdownload::metainfo
{

SequenceRelease::SequenceRelease(const std::vector<IRelease*>& sequenceList) : m_Parts(sequenceList)
{
    ORV_ASSERT(!sequenceList.empty());
}

std::vector<std::string> SequenceRelease::getReleaseList() const
{
    const auto& parts = m_Parts.get();
    if (parts.empty() || !parts.back())
    {
        return {};
    }
    return parts.back()->getReleaseList();
}

std::vector<ReleaseInfo> SequenceRelease::getReleaseSequence(const std::string& releaseName) const
{
    std::vector<ReleaseInfo> sequence;
    const auto& parts = m_Parts.get();
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        if (!parts[i])
        {
            continue;
        }
        // The earlier parts are installed whatever release of the last part is chosen.
        const bool last = i + 1 == parts.size();
        // With parts A, B and C and the name "x", A and B are asked with "" and C with "x". If C
        // does not know "x", the result still holds what A and B returned.
        const std::vector<ReleaseInfo> partSequence = parts[i]->getReleaseSequence(last ? releaseName : "");
        sequence.insert(sequence.end(), partSequence.begin(), partSequence.end());
    }
    return sequence;
}

ReleaseInfo SequenceRelease::getReleaseInfo(const std::string& releaseName) const
{
    // Searches all parts, so an earlier part's record can be found although getReleaseList does
    // not offer its name.
    return m_Parts.findReleaseInfo(releaseName);
}

} // namespace orv::velmora::system::swdownload::metainfo
