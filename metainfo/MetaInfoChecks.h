#pragma once

#include "foundation/ini/IniMap.h"
#include "platform/common/logging/Logger.h"
#include "state/HardwareVersionInfo.h"
#include "trusted/TrustedKey.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo
{

class MetaInfoParser;

/**
 * The tests a release description must pass before a plan is built from it: the unit's
 * variant, the checksum of its text and the RSA signature of its signed part, made with the
 * metainfo key of a key file that the unit's root key signed. Works on the sections and keys
 * that readMetaInfoFile put into the plan builder's map (case-insensitive names), on the
 * caller's thread.
 */
class MetaInfoChecks
{
public:
    /// Hands out the unit's public root key of type 0; throws when there is none.
    using RootKeySource = std::function<utils::TrustedKey()>;

    struct KeyFileLocation
    {
        const char* m_LogText;
        std::string m_Path;
    };

    static const char* const TEXT_INVALID_PATH;
    static constexpr size_t KEY_FILE_SIZE = 288;
    static constexpr size_t SIGNATURE_SIZE = 128;
    static constexpr size_t SIGNATURE_WORDS = 32;

    /// Over the unit's own hardware facts and a trusted key proxy made for each key request.
    explicit MetaInfoChecks(const orv::common::ini::IniMap& metaInfo);
    MetaInfoChecks(const orv::common::ini::IniMap& metaInfo,
                   const orv::velmora::common::HardwareVersionInfo& hardware, RootKeySource rootKeySource);

    /// Throws std::runtime_error unless the map has sections, among them "common", whose
    /// variant tags name this unit.
    void checkValidRelease() const;
    /// True when the keys name the unit's variant or skip the test; keys without "Variant"
    /// pass only when the variant is not required.
    bool checkVariant(const orv::common::ini::IniMapSection& keys, bool variantRequired) const;
    /// The 20 bytes of "MetafileChecksum", zeros without the key; std::runtime_error
    /// "utils::asciiHexToBin - invalid value" for a value of fewer than 40 hexadecimal digits.
    static std::vector<uint8_t> getMetaFileCheckSum(const orv::common::ini::IniMapSection& common);
    /**
     * True only for a personal-POI container that cannot write or run anything outside its own
     * data: its sections are "common", "Signature", "personalpoi", "common_Release_N" and
     * module sections of the device "personalpoi", none holds a script key. Such a container
     * whose sources leave the release folder, or whose destinations or delete paths hold a
     * ".." step, is refused with TEXT_INVALID_PATH.
     */
    bool isSkippingSignature() const;
    /// The metainfo key of a 288-byte key file signed with the root key; an empty key for a
    /// missing, short, long or badly signed file or without a root key (logged, not thrown).
    utils::TrustedKey getInitialMetaInfoKey(const std::string& keyFilePath) const;
    /// The 128 bytes of the signature section, zeros for missing keys; std::runtime_error
    /// "Parse error, invalid signature tag" for a value of another length than 32.
    std::vector<uint8_t> getMetaFileSignature() const;
    /// The exception list may waive the test for this unit; otherwise the RSA test of the
    /// signed part with the key.
    bool checkSignature(const MetaInfoParser& parser, const utils::TrustedKey& key,
                        const std::string& pelixString) const;
    /// The key file, then checkSignature; false for every failure.
    bool checkInstallRights(const MetaInfoParser& parser, const std::string& pelixString,
                            const std::string& keyFilePath) const;
    /// The 32 words of "signature1" to "signature8" that the plan keeps; zeros without the
    /// section or the key.
    std::vector<uint32_t> parseSignatureSection() const;

    /**
     * The checksum step of the common section: the reader's checksum digest must equal
     * "MetafileChecksum" unless "SkipMetaChecksum" is "true" (std::runtime_error "Parse error,
     * invalid metainfo checksum"). Returns the plan's CRC text, the value in 40 upper-case
     * hexadecimal digits.
     */
    std::string checkMetaFileChecksum(const MetaInfoParser& parser) const;
    /**
     * The signature step: unless skipped, the first key file location whose key verifies the
     * description gives the signature words for the plan; none throws std::runtime_error
     * "Parse error, invalid metainfo signature". Empty when skipped.
     */
    std::vector<uint32_t> checkMetaFileSignature(const MetaInfoParser& parser, const std::string& pelixString,
                                                 bool skipSignature) const;

    /// Where the key file is looked for, in order.
    static std::vector<KeyFileLocation> getKeyFileLocations();

private:
    std::string getVariantId() const;
    bool isPersonalPoiSection(const std::string& name) const;
    void checkPersonalPoiPaths() const;

    orv::common::logging::Logger m_Logger;
    const orv::common::ini::IniMap& m_MetaInfo;
    orv::velmora::common::HardwareVersionInfo m_Hardware;
    RootKeySource m_RootKeySource;
};

} // namespace orv::velmora::system::swdownload::metainfo
