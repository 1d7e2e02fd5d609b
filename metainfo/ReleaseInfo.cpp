/*
 * Keeps the location and identity of one release and carries them to and from a numbered section
 * of an ini model. Writing and reading share the key names and the section naming, so a record
 * written under an index is found again under the same index. Reading is lenient: apart from a
 * missing section, absent or bad values do not make it fail.
 */
#include "metainfo/ReleaseInfo.h"

#include "foundation/ini/IniFile.h"
#include "metainfo/api/Definitions.h"
#include "metainfo/api/MetaInfoError.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::system::swdownload::metainfo
{

namespace
{
// The plan-file section of one member of a release sequence.
const char* const SECTION_PREFIX = "ReleaseSeq";
const char* const KEY_MEDIUM = "Medium";
const char* const KEY_MEDIUM_PATH = "MediumPath";
const char* const KEY_RELATIVE_PATH = "RelPath";
const char* const KEY_RELEASE_NAME = "ReleaseName";
const char* const KEY_MAIN_UNIT_VERSION = "MainUnitVersion";
const char* const KEY_BUILD_NUMBER = "BuildNumber";
const char* const KEY_VALID_SIGNATURE = "ValidSignature";
const char* const VALUE_TRUE = "true";
const char* const VALUE_FALSE = "false";

// Index 3 gives "ReleaseSeq3".
std::string sectionName(int index)
{
    return SECTION_PREFIX + std::to_string(index);
}

// A missing key and an empty value look the same to the caller.
std::string valueOf(const orv::common::ini::IniSection& section, const std::string& key)
{
    const auto found = section.findKey(key);
    return found != section.end() ? found->getValue() : std::string();
}
} // namespace

ReleaseInfo::ReleaseInfo() : m_Medium(0), m_ValidSignature(false) {}

// The flag has to start as true, because setValidSignature can only lower it.
ReleaseInfo::ReleaseInfo(int32_t medium, const std::string& mediumPath)
    : m_Medium(medium), m_MediumPath(mediumPath), m_ValidSignature(true)
{
}

// Plain joining without a separator: "/media" and "/1" give "/media/1", while "1" would give
// "/media1".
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

void ReleaseInfo::writeToIni(orv::common::ini::IniFile& ini, int index) const
{
    const std::string section = sectionName(index);
    ini.addSection(section, "");
    // The medium is written as unsigned because toUnsigned refuses a sign when it is read back. A
    // medium of -1 is stored as 4294967295, and the cast in readFromIni turns that into -1 again.
    const std::pair<const char*, std::string> keys[] = {
        {KEY_MEDIUM, std::to_string(static_cast<uint32_t>(m_Medium))},
        {KEY_MEDIUM_PATH, m_MediumPath},
        {KEY_RELATIVE_PATH, m_RelativePath},
        {KEY_RELEASE_NAME, m_ReleaseName},
        {KEY_MAIN_UNIT_VERSION, m_MainUnitVersion},
        {KEY_BUILD_NUMBER, m_BuildNumber},
        {KEY_VALID_SIGNATURE, m_ValidSignature ? VALUE_TRUE : VALUE_FALSE},
    };
    for (const auto& key : keys)
    {
        ini.addKey(section, key.first, key.second, "", "");
    }
}

bool ReleaseInfo::readFromIni(const orv::common::ini::IniFile& ini, int index)
{
    const auto found = ini.findSection(sectionName(index));
    if (found == ini.end())
    {
        return false;
    }
    const orv::common::ini::IniSection& section = *found;
    try
    {
        // The assignment happens only after the conversion succeeded, so a throw leaves the old
        // medium in place. A missing key gives an empty text, which toUnsigned refuses as well, so
        // it ends in the same handler.
        m_Medium = static_cast<int32_t>(definitions::toUnsigned(valueOf(section, KEY_MEDIUM)));
    }
    catch (const definitions::MetaInfoError&)
    {
        // A bad number inside the section is no failure of the read; the medium stays.
        orv::common::logging::Logger("orv.system.zuru.metainfo")
            << 4 << "ReleaseInfo::readFromIni: " << sectionName(index) << " has no medium number but '"
            << valueOf(section, KEY_MEDIUM) << "', keeping medium " << m_Medium
            << orv::common::logging::endLine;
    }
    m_MediumPath = valueOf(section, KEY_MEDIUM_PATH);
    m_RelativePath = valueOf(section, KEY_RELATIVE_PATH);
    m_ReleaseName = valueOf(section, KEY_RELEASE_NAME);
    m_MainUnitVersion = valueOf(section, KEY_MAIN_UNIT_VERSION);
    m_BuildNumber = valueOf(section, KEY_BUILD_NUMBER);
    // Set directly and not through setValidSignature, so that reading can also raise the flag of a
    // default record, which starts as false. Anything but exactly "true", a missing key included,
    // gives false.
    m_ValidSignature = valueOf(section, KEY_VALID_SIGNATURE) == VALUE_TRUE;
    return true;
}

} // namespace orv::velmora::system::swdownload::metainfo
