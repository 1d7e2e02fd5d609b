#include "metainfo/ReleaseInfo.h"

#include "metainfo/Definitions.h"

namespace orv::velmora::system::swdownload::metainfo
{

ReleaseInfo::ReleaseInfo() : m_Medium(0), m_ValidSignature(false) {}

ReleaseInfo::ReleaseInfo(int32_t medium, const std::string& mediumPath)
    : m_Medium(medium), m_MediumPath(mediumPath), m_ValidSignature(true)
{
}

std::string ReleaseInfo::getFullPath() const
{
    return m_MediumPath + m_RelativePath;
}

std::string ReleaseInfo::getMetaInfoFilePath() const
{
    return getFullPath() + "/" + definitions::METAINFO_FILE_NAME;
}

void ReleaseInfo::setReleaseData(const std::string& releaseName, const std::string& mainUnitVersion,
                                 const std::string& buildNumber)
{
    m_ReleaseName = releaseName;
    m_MainUnitVersion = mainUnitVersion;
    m_BuildNumber = buildNumber;
}

} // namespace orv::velmora::system::swdownload::metainfo
