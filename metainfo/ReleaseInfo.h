#pragma once

#include <cstdint>
#include <string>

namespace orv::common::ini
{
class IniFile;
}

namespace orv::velmora::system::swdownload::metainfo
{

/// One release on a medium: where it lies (medium number, mount path, path below it) and
/// what it is. A sequence update keeps its releases in the plan file, one section each, so an
/// update cut by a reset continues with the next release.
class ReleaseInfo
{
public:
    /// The unknown release: medium 0, empty texts, signature not valid.
    ReleaseInfo();
    /// A release found on a medium; its signature counts as valid until lowered.
    ReleaseInfo(int32_t medium, const std::string& mediumPath);

    int32_t getMedium() const { return m_Medium; }
    std::string getMediumPath() const { return m_MediumPath; }
    void setMediumPath(const std::string& mediumPath) { m_MediumPath = mediumPath; }
    /// Appends the piece unchanged; pieces bring their own leading separator ("/1").
    void appendRelativePath(const std::string& piece) { m_RelativePath += piece; }
    std::string getFullPath() const;
    std::string getMetaInfoFilePath() const;

    void setReleaseData(const std::string& releaseName, const std::string& mainUnitVersion,
                        const std::string& buildNumber);
    std::string getReleaseName() const { return m_ReleaseName; }
    std::string getMainUnitVersion() const { return m_MainUnitVersion; }
    std::string getBuildNumber() const { return m_BuildNumber; }

    /// The flag can only be lowered: once one check found the signature bad, it stays bad.
    void setValidSignature(bool valid) { m_ValidSignature = m_ValidSignature && valid; }
    bool hasValidSignature() const { return m_ValidSignature; }

    /// Adds the record as section "ReleaseSeq" + index. Throws the model's error, writing
    /// nothing, when that section exists already.
    void writeToIni(orv::common::ini::IniFile& ini, int index) const;
    /// Fills the record from section "ReleaseSeq" + index; false, record unchanged, when the
    /// model has no such section. Missing keys read as empty texts, a "Medium" that is not a
    /// number leaves the medium as it was; the model itself is not changed.
    bool readFromIni(const orv::common::ini::IniFile& ini, int index);

private:
    int32_t m_Medium;
    std::string m_MediumPath;
    std::string m_RelativePath;
    std::string m_ReleaseName;
    std::string m_MainUnitVersion;
    std::string m_BuildNumber;
    bool m_ValidSignature;
};

} // namespace orv::velmora::system::swdownload::metainfo
