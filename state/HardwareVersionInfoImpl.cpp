#include "state/HardwareVersionInfoImpl.h"

#include "bus/persistence/common/PersMessage.h"
#include "bus/persistence/common/PersistenceKeyConfig.h"
#include "foundation/DecimalText.h"
#include "foundation/TextUtils.h"
#include "foundation/ini/IniMap.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"
#include "state/BoardInfo.h"
#include "state/HardwareVariantTables.h"
#include "state/IPersistenceConnector.h"
#include "state/api/PersistenceKeys.h"

#include <exception>
#include <memory>

namespace orv::velmora::common
{

using orv::common::logging::Logger;
using persistence::common::PersistenceKeyConfig;
using persistence::common::PersMessage;

const char* const HardwareVersionInfoImpl::EEPROM_INI_PATH = "/orv/etc/eeprom.ini";
const char* const HardwareVersionInfoImpl::NO_SPARE_PART_NUMBER = "000000000  ";

namespace
{

const char* const LOG_CHANNEL = "orv.system.common";

const char* const SECTION_VARIANT = "Variant";
const char* const SECTION_HARDWARE = "Hardware";
const char* const KEY_REGION = "region";
const char* const KEY_BRAND = "brand";
const char* const KEY_FORCE_VARIANT = "forceVariant";
const char* const KEY_VARIANT_ID = "VariantId";
const char* const KEY_ECU_HARDWARE_NUMBER = "EcuHardwareNumber";
const char* const KEY_VERSION = "Version";
const char* const KEY_VARIANT = "Variant";

const char* const DEFAULT_VARIANT_ID = "17206";
// Stands in for the maker's part number of the unit until the real one is filled in.
const char* const DEFAULT_ECU_HARDWARE_NUMBER = "K7X035820  ";
const size_t VARIANT_ID_LENGTH = 5;
const size_t PART_NUMBER_LENGTH = 11;

using namespace orv::velmora::system::swdownload::persistencekeys;

const uint64_t BIT_22 = uint64_t(1) << 22;
const uint64_t BIT_23 = uint64_t(1) << 23;
const uint64_t BIT_24 = uint64_t(1) << 24;
const uint64_t BIT_25 = uint64_t(1) << 25;
const uint64_t BIT_28 = uint64_t(1) << 28;
const uint64_t BIT_29 = uint64_t(1) << 29;
const uint64_t BIT_32 = uint64_t(1) << 32;
const uint64_t BIT_33 = uint64_t(1) << 33;
const uint64_t BIT_34 = uint64_t(1) << 34;
const uint64_t BIT_35 = uint64_t(1) << 35;

// Clears both bits of a pair, then sets the one named.
uint64_t onlyBit(uint64_t word, uint64_t pair, uint64_t bit)
{
    return (word & ~pair) | bit;
}

/**
 * The value of a key of eeprom.ini, an absent section or key reading as the empty text. False
 * when the file gives nothing to read: it cannot be opened, holds no section, or is ill-formed.
 * A broken file must not keep the unit from starting, so its error ends here, logged.
 */
bool readEepromValue(const std::string& path, const char* section, const char* key, std::string& value)
{
    try
    {
        orv::common::ini::IniMap ini(path, true);
        if (!ini.hasSections())
        {
            return false;
        }
        value = ini.getSection(section)[key];
        return true;
    }
    catch (const std::exception& e)
    {
        Logger(LOG_CHANNEL) << 5 << "HardwareVersionInfoImpl::readEepromValue can't read " << path << ": "
                            << e.what();
        return false;
    }
}

// The value without double quotes at either end.
bool readUnquotedEepromValue(const std::string& path, const char* section, const char* key,
                             std::string& value)
{
    if (!readEepromValue(path, section, key, value))
    {
        return false;
    }
    orv::velmora::system::swdownload::utils::trim(value, "\"");
    return true;
}

// The decimal number the text begins with; 0 when it begins with none or the number is too large.
int leadingNumber(const std::string& text)
{
    namespace utils = orv::velmora::system::swdownload::utils;
    std::string::size_type pos = 0;
    uint64_t value = 0;
    return utils::scanDecimal(text, pos, INT32_MAX, value) == utils::DecimalScan::FITS
               ? static_cast<int>(value)
               : 0;
}

int32_t load(IPersistenceSession& session, uint32_t nameSpace, uint32_t key, void* pArea, uint32_t size)
{
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(pArea, size);
    return session.syncLoad(nameSpace, key, buffer, HardwareVersionInfoImpl::PERSISTENCE_TIMEOUT);
}

} // namespace

HardwareVersionInfoImpl& HardwareVersionInfoImpl::getInstance(const std::string&)
{
    static HardwareVersionInfoImpl instance(getProductHardwareInfoSources(), EEPROM_INI_PATH);
    return instance;
}

HardwareVersionInfoImpl::HardwareVersionInfoImpl(const HardwareInfoSources& sources, const std::string& path)
    : m_pPersistence(sources.m_pPersistence), m_Version(0), m_Variant(0), m_VariantId(variant::NO_VARIANT_ID),
      m_HwSparePartNumber(NO_SPARE_PART_NUMBER), m_SwSparePartNumber(NO_SPARE_PART_NUMBER), m_CodingWord(0),
      m_BrandAndRegionRead(false)
{
    init(sources, path);
}

HardwareVersionInfoImpl::~HardwareVersionInfoImpl() = default;

void HardwareVersionInfoImpl::init(const HardwareInfoSources& sources, const std::string& path)
{
    const BoardInfo board(*sources.m_pGpio);
    m_Version = board.getVersion();
    m_Variant = board.getVariant();
    m_CodingWord = board.getCodingWord();

    uint64_t brandMask = 0;
    uint64_t regionMask = 0;
    m_BrandAndRegionRead = readVariantData(brandMask, regionMask, path);
    if (m_BrandAndRegionRead)
    {
        const uint64_t brand = brandMask & variant::BRAND_FIELD;
        const uint64_t region = regionMask & variant::REGION_FIELD;
        m_VariantId = deriveVariantId(m_Variant, brand, region);
        m_CodingWord = narrowCodingWord(m_CodingWord, m_Variant, brand, region);
    }
    else
    {
        m_VariantId = deriveVariantId(m_Variant, variant::BRAND_ZQ, variant::REGION_EU);
    }

    readHwSparePartNumber(m_HwSparePartNumber);
    readSwSparePartNumber(m_SwSparePartNumber);
}

uint64_t HardwareVersionInfoImpl::narrowCodingWord(uint64_t word, uint32_t hardwareVariant, uint64_t brand,
                                                   uint64_t region)
{
    // A brand or region the variant does not allow leaves the field as the table has it.
    if ((word & brand) != 0)
    {
        word = (word & ~variant::BRAND_FIELD) | brand;
    }
    if ((word & region) != 0)
    {
        word = (word & ~variant::REGION_FIELD) | region;
    }

    if ((word & variant::REGION_ROA) != 0)
    {
        word = onlyBit(word, BIT_32 | BIT_33, BIT_32);
        if ((word & 0x10) != 0)
        {
            word = onlyBit(word, BIT_22 | BIT_23, BIT_23);
        }
    }
    else if ((word & 0x4) == 0)
    {
        word = onlyBit(word, BIT_32 | BIT_33, BIT_33);
    }
    if ((word & variant::REGION_EU) != 0)
    {
        word = onlyBit(word, BIT_22 | BIT_23, BIT_22);
    }
    if ((word & variant::BRAND_MAVE) != 0)
    {
        word = onlyBit(word, BIT_24 | BIT_25, BIT_24);
    }
    else
    {
        word = onlyBit(word, BIT_28 | BIT_29, BIT_28);
    }
    if (hardwareVariant == 34)
    {
        if ((word & variant::BRAND_MAVE) != 0)
        {
            word = onlyBit(word, BIT_24 | BIT_25, BIT_24);
            word = onlyBit(word, BIT_28 | BIT_29, BIT_29);
        }
        else
        {
            word = onlyBit(word, BIT_24 | BIT_25, BIT_25);
        }
        word = onlyBit(word, BIT_34 | BIT_35, (word & variant::BRAND_BREMT) != 0 ? BIT_34 : BIT_35);
    }
    return word;
}

uint64_t HardwareVersionInfoImpl::readRegion(const std::string& path)
{
    std::string text;
    const uint64_t region =
        readEepromValue(path, SECTION_VARIANT, KEY_REGION, text) ? variant::regionOfText(text) : 0;
    return region != 0 ? region : variant::REGION_EU;
}

uint64_t HardwareVersionInfoImpl::readBrand(const std::string& path)
{
    std::string text;
    const uint64_t brand =
        readEepromValue(path, SECTION_VARIANT, KEY_BRAND, text) ? variant::brandOfText(text) : 0;
    return brand != 0 ? brand : variant::BRAND_ZQ;
}

bool HardwareVersionInfoImpl::readForceVariant(const std::string& path)
{
    std::string text;
    return readEepromValue(path, SECTION_VARIANT, KEY_FORCE_VARIANT, text) && text == "1";
}

std::string HardwareVersionInfoImpl::readVariantId(const std::string& path)
{
    std::string text;
    if (readUnquotedEepromValue(path, SECTION_VARIANT, KEY_VARIANT_ID, text) &&
        text.size() == VARIANT_ID_LENGTH)
    {
        return text;
    }
    return DEFAULT_VARIANT_ID;
}

std::string HardwareVersionInfoImpl::getConfiguredVariantId(const std::string& defaultId,
                                                            const std::string& path)
{
    return readForceVariant(path) ? readVariantId(path) : defaultId;
}

std::string HardwareVersionInfoImpl::readEcuHardwareNumber(const std::string& path)
{
    std::string text;
    if (readUnquotedEepromValue(path, SECTION_HARDWARE, KEY_ECU_HARDWARE_NUMBER, text) &&
        text.size() == PART_NUMBER_LENGTH)
    {
        return text;
    }
    return DEFAULT_ECU_HARDWARE_NUMBER;
}

int HardwareVersionInfoImpl::readHardwareVersion(const std::string& path)
{
    std::string text;
    return readUnquotedEepromValue(path, SECTION_HARDWARE, KEY_VERSION, text) ? leadingNumber(text) : 0;
}

int HardwareVersionInfoImpl::readHardwareVariant(const std::string& path)
{
    std::string text;
    return readUnquotedEepromValue(path, SECTION_HARDWARE, KEY_VARIANT, text) ? leadingNumber(text) : 0;
}

void HardwareVersionInfoImpl::readEepromVariantData(uint64_t& brandMask, uint64_t& regionMask,
                                                    const std::string& path)
{
    brandMask = readBrand(path) | ~variant::BRAND_FIELD;
    regionMask = readRegion(path) | ~variant::REGION_FIELD;
}

bool HardwareVersionInfoImpl::readVariantData(uint64_t& brandMask, uint64_t& regionMask,
                                              const std::string& path)
{
    const Logger logger(LOG_CHANNEL);
    const std::unique_ptr<IPersistenceSession> pSession = m_pPersistence->open(PERSISTENCE_CLIENT_ID);
    configurePersistenceKey(*pSession, VARIANT_DATA_KEY_CONFIG);

    uint8_t data[4] = {};
    int32_t status = load(*pSession, STATE_NAMESPACE, VARIANT_DATA_KEY, data, sizeof(data));
    if (status != PersMessage::STATUS_SUCCESS && status != PersMessage::STATUS_NO_VALUE)
    {
        logger << 4 << "can't read hw variant from persistence with status " << status << ".";
        status = load(*pSession, STATE_NAMESPACE, VARIANT_DATA_KEY, data, sizeof(data));
        if (status != PersMessage::STATUS_SUCCESS && status != PersMessage::STATUS_NO_VALUE)
        {
            logger << 5 << "can't read hw variant from persistence with status " << status << ".";
            return false;
        }
    }

    if (status == PersMessage::STATUS_NO_VALUE)
    {
        logger << 4 << "can't read hw variant from persistence with status " << status << ".";
    }
    else if (data[2] != 0 && data[3] != 0)
    {
        brandMask = (uint64_t(data[2] & 0x3F) << 5) | ~variant::BRAND_FIELD;
        regionMask = (uint64_t(data[3] & 0x0F) << 11) | ~variant::REGION_FIELD;
        return true;
    }
    readEepromVariantData(brandMask, regionMask, path);
    return true;
}

bool HardwareVersionInfoImpl::readSparePartNumber(uint32_t key, const std::string& name, std::string& text)
{
    const Logger logger(LOG_CHANNEL);
    const std::unique_ptr<IPersistenceSession> pSession = m_pPersistence->open(PERSISTENCE_CLIENT_ID);
    configurePersistenceKey(*pSession, PersistenceKeyConfig{PART_NUMBER_NAMESPACE, key, PART_NUMBER_MODE,
                                                            PART_NUMBER_LENGTH, PART_NUMBER_ATTRIBUTES});

    char data[PART_NUMBER_LENGTH] = {};
    int32_t status = load(*pSession, PART_NUMBER_NAMESPACE, key, data, sizeof(data));
    if (status != PersMessage::STATUS_SUCCESS)
    {
        logger << 4 << "can't read " << name << " from persistence with status " << status << ".";
        status = load(*pSession, PART_NUMBER_NAMESPACE, key, data, sizeof(data));
        if (status != PersMessage::STATUS_SUCCESS)
        {
            logger << 5 << "can't read " << name << " from persistence with status " << status << ".";
            text = NO_SPARE_PART_NUMBER;
            return false;
        }
    }
    text.assign(data, sizeof(data));
    return true;
}

bool HardwareVersionInfoImpl::readSwSparePartNumber(std::string& text)
{
    return readSparePartNumber(SW_SPARE_PART_NUMBER_KEY, "sw spare part number", text);
}

bool HardwareVersionInfoImpl::readHwSparePartNumber(std::string& text)
{
    return readSparePartNumber(HW_SPARE_PART_NUMBER_KEY, "hw spare part number", text);
}

std::string HardwareVersionInfoImpl::deriveVariantId(uint32_t hardwareVariant, uint64_t brandBits,
                                                     uint64_t regionBits)
{
    return variant::getVariantId(hardwareVariant, brandBits, regionBits);
}

void HardwareVersionInfoImpl::configurePersistenceKey(IPersistenceSession& session,
                                                      const PersistenceKeyConfig& key)
{
    const std::vector<bool> results = session.syncConfigure({key}, PERSISTENCE_TIMEOUT);
    for (const bool ok : results)
    {
        if (!ok)
        {
            Logger(LOG_CHANNEL) << 5 << "failure from PersClient.configure Namespace:" << key.m_Namespace
                                << " Key: " << key.m_Key;
        }
    }
}

} // namespace orv::velmora::common
