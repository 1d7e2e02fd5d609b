/*
 * Joins the answers of several releases into one. Names and sequences are concatenated in part
 * order, while a single record comes from the first part that answers with a name. Null parts are
 * skipped.
 */
#include "metainfo/MultiRelease.h"

#include "platform/common/errors/AssertFatal.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::metainfo
{

MultiRelease::MultiRelease(const std::vector<IRelease*>& releaseList) : m_Parts(releaseList)
{
    // Tests the caller's list, so a list that holds null pointers only still passes; this is why
    // the methods below test each part.
    ORV_ASSERT(!releaseList.empty());
}

std::vector<std::string> MultiRelease::getReleaseList() const
{
    std::vector<std::string> names;
    for (const auto& part : m_Parts.get())
    {
        if (part)
        {
            const std::vector<std::string> partNames = part->getReleaseList();
            names.insert(names.end(), partNames.begin(), partNames.end());
        }
    }
    return names;
}

std::vector<ReleaseInfo> MultiRelease::getReleaseSequence(const std::string& releaseName) const
{
    std::vector<ReleaseInfo> sequence;
    for (const auto& part : m_Parts.get())
    {
        if (!part)
        {
            continue;
        }
        const std::vector<std::string> partNames = part->getReleaseList();
        // Parts that list the same name all contribute, in part order; a name that no part lists
        // gives an empty sequence.
        if (std::find(partNames.begin(), partNames.end(), releaseName) != partNames.end())
        {
            const std::vector<ReleaseInfo> partSequence = part->getReleaseSequence(releaseName);
            sequence.insert(sequence.end(), partSequence.begin(), partSequence.end());
        }
    }
    return sequence;
}

ReleaseInfo MultiRelease::getReleaseInfo(const std::string& releaseName) const
{
    return m_Parts.findReleaseInfo(releaseName);
}

} // namespace orv::velmora::system::swdownload::metainfo
