#include "state/BoardInfo.h"

#include "state/HardwareInfoSources.h"
#include "state/HardwareVariantTables.h"
#include "state/IGpioPins.h"

namespace orv::velmora::common
{

BoardInfo::BoardInfo() : BoardInfo(*getProductHardwareInfoSources().m_pGpio) {}

BoardInfo::BoardInfo(IGpioPins& pins) : m_Version(0), m_Variant(0), m_CodingWord(0)
{
    readBoard(pins);
}

void BoardInfo::readBoard(IGpioPins& pins)
{
    if (pins.connect())
    {
        struct Disconnect
        {
            IGpioPins& m_Pins;
            ~Disconnect() { m_Pins.disconnect(); }
        } disconnect{pins};
        m_Version = static_cast<uint32_t>(pins.read(PIN_VERSION));
        m_Variant = static_cast<uint32_t>(pins.read(PIN_VARIANT));
        // A board that answers 0 on both pins is left without a coding word.
        if (m_Version == 0 && m_Variant == 0)
        {
            return;
        }
        m_Variant = (m_Variant & ~1u) | static_cast<uint32_t>(pins.read(PIN_VARIANT_LOW_BIT));
    }
    m_CodingWord = variant::getDefaultCodingWord(m_Variant);
}

} // namespace orv::velmora::common
