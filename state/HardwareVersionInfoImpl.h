#ifndef KARVEX_STATE_HARDWAREVERSIONINFOIMPL_H
#define KARVEX_STATE_HARDWAREVERSIONINFOIMPL_H

#include "state/HardwareInfoSources.h"

#include <cstdint>
#include <string>

namespace orv::velmora::persistence::common
{
struct PersistenceKeyConfig;
}

namespace orv::velmora::common
{

class IPersistenceSession;

/// The unit's hardware facts, gathered once: board version and variant, brand and region, the
/// coding word narrowed to them, the variant id and the spare part numbers.
class HardwareVersionInfoImpl
{
public:
    /// The process-wide instance, built on first use from the unit's own sources and
    /// "/orv/etc/eeprom.ini", whatever path is given.
    static HardwareVersionInfoImpl& getInstance(const std::string& path);

    /// A fresh instance over the given sources and eeprom.ini path.
    HardwareVersionInfoImpl(const HardwareInfoSources& sources, const std::string& path);
    ~HardwareVersionInfoImpl();
    HardwareVersionInfoImpl(const HardwareVersionInfoImpl&) = delete;
    HardwareVersionInfoImpl& operator=(const HardwareVersionInfoImpl&) = delete;

    uint32_t getVersion() const { return m_Version; }
    uint32_t getVariant() const { return m_Variant; }
    std::string getVariantId() const { return m_VariantId; }
    std::string getHwSparePartNumber() const { return m_HwSparePartNumber; }
    std::string getSwSparePartNumber() const { return m_SwSparePartNumber; }
    uint64_t getCodingWord() const { return m_CodingWord; }
    bool hasBrandAndRegion() const { return m_BrandAndRegionRead; }

    // Readers of eeprom.ini. Each opens the file anew; a file that cannot be read, lacks the
    // key or holds a value that does not convert gives the reader's default.
    static uint64_t readRegion(const std::string& path);
    static uint64_t readBrand(const std::string& path);
    static bool readForceVariant(const std::string& path);
    static std::string readVariantId(const std::string& path);
    static std::string getConfiguredVariantId(const std::string& defaultId, const std::string& path);
    static std::string readEcuHardwareNumber(const std::string& path);
    static int readHardwareVersion(const std::string& path);
    static int readHardwareVariant(const std::string& path);
    /// Brand and region masks of eeprom.ini: the field's bit, every bit outside the field set.
    static void readEepromVariantData(uint64_t& brandMask, uint64_t& regionMask, const std::string& path);

    /// Brand and region masks from persistence, or from eeprom.ini when persistence holds none.
    /// False, masks untouched, when persistence fails twice.
    bool readVariantData(uint64_t& brandMask, uint64_t& regionMask, const std::string& path);
    /// The 11 persisted bytes of the key; "000000000  " and false when two loads fail.
    bool readSparePartNumber(uint32_t key, const std::string& name, std::string& text);
    bool readSwSparePartNumber(std::string& text);
    bool readHwSparePartNumber(std::string& text);

    static std::string deriveVariantId(uint32_t variant, uint64_t brandBits, uint64_t regionBits);

    static const char* const EEPROM_INI_PATH;
    static const char* const NO_SPARE_PART_NUMBER;
    /// The persistence client the hardware facts open for each read.
    static constexpr uint32_t PERSISTENCE_CLIENT_ID = 0x07010280;
    /// All 32 bits set: the client's own default wait, so a silent master cannot stall start-up.
    static constexpr int32_t PERSISTENCE_TIMEOUT = -1;

private:
    void init(const HardwareInfoSources& sources, const std::string& path);
    static uint64_t narrowCodingWord(uint64_t codingWord, uint32_t variant, uint64_t brandBits,
                                     uint64_t regionBits);
    void configurePersistenceKey(IPersistenceSession& session,
                                 const persistence::common::PersistenceKeyConfig& key);

    IPersistenceConnector* m_pPersistence;
    uint32_t m_Version;
    uint32_t m_Variant;
    std::string m_VariantId;
    std::string m_HwSparePartNumber;
    std::string m_SwSparePartNumber;
    uint64_t m_CodingWord;
    bool m_BrandAndRegionRead;
};

} // namespace orv::velmora::common

#endif
