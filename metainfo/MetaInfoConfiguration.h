#pragma once

#include "foundation/ini/CaseStringLess.h"
#include "metainfo/IRelease.h"
#include "metainfo/ReleaseInfo.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orv::common::ini
{
class IniMap;
}

namespace orv::velmora::common
{
class HardwareVersionInfo;
}

namespace orv::velmora::system::swdownload::metainfo
{

/**
 * The releases a medium folder offers to this unit: one release, several side by side, or a
 * sequence in numbered sub-folders, found from the "common" sections of the release
 * descriptions. A failed detection leaves no release and keeps its code and status text for
 * the HMI.
 */
class MetaInfoConfiguration
{
public:
    /// Result codes of a detection.
    static constexpr int32_t NOT_DETECTED = 0;
    static constexpr int32_t DETECTED = 1;
    static constexpr int32_t NO_VALID_MULTI_RELEASE = 2;
    static constexpr int32_t INVALID_SEQUENCE = 3;
    static constexpr int32_t INVALID_DESCRIPTION = 4;
    static constexpr int32_t WRONG_VARIANT = 8;
    static constexpr int32_t WRONG_REGION = 9;

    /// Descriptions one detection reads at most: entries may point back at their own folder.
    static constexpr unsigned MAX_DESCRIPTIONS = 256;
    /// Bytes of all descriptions one detection reads at most.
    static constexpr uint64_t MAX_DESCRIPTION_BYTES = 16 * 1024 * 1024;

    /// The empty configuration: no release, code 0.
    MetaInfoConfiguration();
    /// Detects the releases of the folder for the unit's own hardware facts.
    MetaInfoConfiguration(int32_t medium, const std::string& mediumPath, bool checkRegion);
    /// Detects the releases of the folder for the given hardware facts.
    MetaInfoConfiguration(int32_t medium, const std::string& mediumPath, bool checkRegion,
                          const orv::velmora::common::HardwareVersionInfo& hardware);
    ~MetaInfoConfiguration();
    MetaInfoConfiguration(const MetaInfoConfiguration&) = delete;
    MetaInfoConfiguration& operator=(const MetaInfoConfiguration&) = delete;

    /// Empty without a release.
    std::vector<std::string> getReleaseList() const;
    /// std::runtime_error without a release.
    std::vector<ReleaseInfo> getReleaseSequence(const std::string& releaseName) const;
    /// std::runtime_error without a release.
    ReleaseInfo getReleaseInfo(const std::string& releaseName) const;
    int32_t getMetaInfoError() const;
    std::string getStatusString() const;

    /// True when something stands at the folder's release description on the medium reader's
    /// walk from "/", or a link keeps the walk from it: detection reads it or says why it cannot.
    static bool hasMetaInfoFile(const std::string& folder);
    /// True when the folder's description says "UserZURU" = "true" in its "common" section.
    static bool isUserZuru(const std::string& folder);

private:
    using Section = std::map<std::string, std::string, orv::common::ini::CaseStringLess>;

    void detect(bool checkRegion, const orv::velmora::common::HardwareVersionInfo& hardware);
    std::unique_ptr<IRelease> createRelease(const ReleaseInfo& releaseInfo, bool checkRegion,
                                            const orv::velmora::common::HardwareVersionInfo& hardware);
    bool isSequenceRelease(orv::common::ini::IniMap& map) const;
    bool isMultiRelease(orv::common::ini::IniMap& map) const;
    std::unique_ptr<IRelease> createSingleRelease(orv::common::ini::IniMap& map,
                                                  ReleaseInfo releaseInfo) const;
    /// What a multi release needs of one "common_Release_" section, taken before its map goes.
    struct MultiEntry
    {
        std::string m_Name;
        std::string m_Path;
        bool m_ValidVariant;
        bool m_ValidRegion;
    };
    void readDescription(const ReleaseInfo& releaseInfo, orv::common::ini::IniMap& map);
    std::vector<MultiEntry> readMultiEntries(orv::common::ini::IniMap& map, bool checkRegion,
                                             const orv::velmora::common::HardwareVersionInfo& hardware) const;
    std::unique_ptr<IRelease> createMultiRelease(const std::vector<MultiEntry>& entries,
                                                 const ReleaseInfo& releaseInfo, bool checkRegion,
                                                 const orv::velmora::common::HardwareVersionInfo& hardware);
    std::unique_ptr<IRelease>
    createSequenceRelease(const ReleaseInfo& releaseInfo, bool checkRegion,
                          const orv::velmora::common::HardwareVersionInfo& hardware);
    bool hasMetaInfoFileAt(const ReleaseInfo& releaseInfo, const std::string& piece) const;
    bool checkValidVariant(const Section& section,
                           const orv::velmora::common::HardwareVersionInfo& hardware) const;
    bool checkValidRegion(const Section& section,
                          const orv::velmora::common::HardwareVersionInfo& hardware) const;

    orv::common::logging::Logger m_Logger;
    std::unique_ptr<IRelease> m_pRelease;
    std::string m_MediumPath;
    int32_t m_MetaInfoError;
    std::string m_StatusString;
    int32_t m_Medium;
    unsigned m_DescriptionsRead;
    uint64_t m_DescriptionBytes;
    // The descriptions read in this detection (device, inode): none is read twice.
    std::set<std::pair<uint64_t, uint64_t>> m_DescriptionsSeen;
};

} // namespace orv::velmora::system::swdownload::metainfo
