/*
 * Sets up a HardwareVersionInfoImpl over fake pins and fake persistence. The fakes are filled
 * before the implementation is created, and it gets pointers to them, so they are declared ahead
 * of it and destroyed after it.
 */
#include "state/testsupport/HardwareFacts.h"

#include "state/api/PersistenceKeys.h"

namespace orv::velmora::common::test
{

namespace keys = orv::velmora::system::swdownload::persistencekeys;

namespace
{
// Nothing is ever written there: the facts read eeprom.ini only when persistence holds no brand.
const char* const NO_EEPROM_INI = "/nonexistent/karvex/eeprom.ini";
} // namespace

HardwareFacts::HardwareFacts(uint32_t version, uint32_t variant, uint8_t brandCode, uint8_t regionCode)
{
    m_Gpio.setPin(0, static_cast<int32_t>(version));
    m_Gpio.setPin(1, static_cast<int32_t>(variant));
    // Pin 2 carries the lowest bit of the variant: variant 5 gives 1, variant 6 gives 0.
    m_Gpio.setPin(2, static_cast<int32_t>(variant & 1));
    // The single answer repeats for each load: four bytes, with the brand at index 2 and the
    // region at index 3.
    m_Persistence.setAnswers(keys::STATE_NAMESPACE, keys::VARIANT_DATA_KEY,
                             {FakePersistence::Answer{0, {0, 0, brandCode, regionCode}}});
    m_pImpl = std::make_unique<HardwareVersionInfoImpl>(HardwareInfoSources{&m_Gpio, &m_Persistence},
                                                        NO_EEPROM_INI);
}

} // namespace orv::velmora::common::test
