/*
 * Turns raw release pointers into owned ones and searches them in order for a named record.
 */
#include "metainfo/ReleaseParts.h"

namespace orv::velmora::system::swdownload::metainfo
{

ReleaseParts::ReleaseParts(const std::vector<IRelease*>& parts)
{
    m_Parts.reserve(parts.size());
    // Null entries keep their place, so positions match the caller's list and users must test each
    // part.
    for (IRelease* part : parts)
    {
        m_Parts.emplace_back(part);
    }
}

ReleaseInfo ReleaseParts::findReleaseInfo(const std::string& releaseName) const
{
    for (const auto& part : m_Parts)
    {
        if (part)
        {
            ReleaseInfo info = part->getReleaseInfo(releaseName);
            // An empty name marks the unknown record.
            if (!info.getReleaseName().empty())
            {
                return info;
            }
        }
    }
    return ReleaseInfo();
}

} // namespace orv::velmora::system::swdownload::metainfo
