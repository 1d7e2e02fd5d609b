#pragma once

#include "metainfo/testsupport/TestSigningKey.h"

#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo::test
{

/**
 * Writes the unit's own files that the download path reads, below a root folder: the empty
 * root on a throw-away unit root (the unit's paths as they are), or a test's own folder.
 *
 *     UnitTreeBuilder unit;
 *     unit.eepromIni("17206").metainfoKeyFile(metainfoKey, rootKey);
 */
class UnitTreeBuilder
{
public:
    using Keys = std::vector<std::pair<std::string, std::string>>;

    static const char* const EEPROM_INI;
    static const char* const METAINFO_KEY_FILE;
    static const char* const TEMPORARY_METAINFO_KEY_FILE;
    static const char* const EXCEPTION_LIST;
    static const char* const MODULE_INFO_FOLDER;

    explicit UnitTreeBuilder(std::string root = std::string());

    /// root followed by the unit's path.
    std::string path(const std::string& unitPath) const { return m_Root + unitPath; }

    /// "/orv/etc/eeprom.ini" forcing the variant id, with further keys of its "[Variant]" and
    /// "[Hardware]" sections.
    UnitTreeBuilder& eepromIni(const std::string& variantId, const Keys& variantKeys = Keys(),
                               const Keys& hardwareKeys = Keys());
    /// The metainfo key file of the key, signed with the root key, at a unit path.
    UnitTreeBuilder& metainfoKeyFile(const TestSigningKey& metainfoKey, const TestSigningKey& rootKey,
                                     const std::string& unitPath = METAINFO_KEY_FILE);
    /// The signed exception list naming the units (pelix strings), signed with the key.
    UnitTreeBuilder& exceptionList(const TestSigningKey& signer, const std::vector<std::string>& pelixStrings,
                                   bool skipSignatureCheck);
    /// "/orv/etc/swdownload/modules/NAME.info" with one "key = value" line per key.
    UnitTreeBuilder& moduleInfo(const std::string& name, const Keys& keys);
    /// The same, signed as an installed module's information file is (signedModuleInfo).
    UnitTreeBuilder& moduleInfo(const std::string& name, const Keys& keys, const TestSigningKey& signer);
    /// The text of a signed information file: one "key = value" line per key, then the
    /// "Signature" line, the Base64 of the PKCS#1 v1.5 signature over the SHA-1 of the lines
    /// before it, made with the key whose public part the unit's trusted services give as the
    /// BPRK.
    static std::string signedModuleInfo(const Keys& keys, const TestSigningKey& signer);
    /**
     * A small ELF file carrying the sections (name, text), made with objcopy:
     *     unit.elfFile("/orv/bin/app", {{".orvversion", "1.2.3"}});
     * A section with an empty text is there but empty.
     */
    UnitTreeBuilder& elfFile(const std::string& unitPath, const Keys& sections, unsigned mode = 0755);
    /// Any file of the unit.
    UnitTreeBuilder& file(const std::string& unitPath, const std::string& content, unsigned mode = 0644);
    UnitTreeBuilder& file(const std::string& unitPath, const Bytes& content, unsigned mode = 0644);

private:
    std::string m_Root;
};

} // namespace orv::velmora::system::swdownload::metainfo::test
