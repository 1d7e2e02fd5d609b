/*
 * Adds the values themselves to a base class that holds only their mask. Each value can be set
 * without its mask bit and each bit without its value, so a caller handles both. The array
 * accessors take bare pointers, and the size constants tell how many bytes these must cover. The
 * addresses are plain constants for code that reaches the EEPROM; nothing here accesses it.
 */
#ifndef KARVEX_DIAGNOSIS_API_C_DIAGREQUEST_ADAPTIONDATAZURU_H
#define KARVEX_DIAGNOSIS_API_C_DIAGREQUEST_ADAPTIONDATAZURU_H

#include "diagnosis/api/C_DiagResponse_AdaptionDataZuru.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace orv::carcom::diagnosis::interfaces::zuru
{

/// The display's adaption values with their mask; the first four live in the display's EEPROM.
class C_DiagRequest_AdaptionDataZuru : public C_DiagResponse_AdaptionDataZuru
{
public:
    // Six bytes placed from here on end at 0x0015, below the next address, 0x0020.
    static constexpr uint16_t m_DimmingAmbientIlluminationAbtEepromAddress = 0x0010;
    // Twelve bytes from 0x0000 end at 0x000B, so this value could grow by four bytes at most
    // before meeting 0x0010.
    static constexpr uint16_t m_DimmingIlluminationForDisplayUnitEepromAddress = 0x0000;
    static constexpr uint16_t m_PHmiDisplayEepromAddress = 0x0020;
    static constexpr uint16_t m_PDampingDisplayEepromAddress = 0x0029;
    // The sizes also fix the blob lengths in the RPC record, so changing one changes the format
    // for both sides.
    static constexpr std::size_t DIMMING_AMBIENT_SIZE = 6;
    static constexpr std::size_t DIMMING_DISPLAY_UNIT_SIZE = 12;
    // No EEPROM address goes with this value.
    static constexpr std::size_t ADAPTION_VALUE5_SIZE = 6;

    /// The defaults, mask 0.
    C_DiagRequest_AdaptionDataZuru();

    void getDimmingAmbientIlluminationAbt(uint8_t* pOut) const;
    void setDimmingAmbientIlluminationAbt(const uint8_t* pIn);
    void getDimmingIlluminationForDisplayUnit(uint8_t* pOut) const;
    void setDimmingIlluminationForDisplayUnit(const uint8_t* pIn);
    void getAdaptionValue5(uint8_t* pOut) const;
    void setAdaptionValue5(const uint8_t* pIn);
    uint8_t getPHmiDisplay() const { return m_PHmiDisplay; }
    void setPHmiDisplay(uint8_t value) { m_PHmiDisplay = value; }
    uint8_t getPDampingDisplay() const { return m_PDampingDisplay; }
    void setPDampingDisplay(uint8_t value) { m_PDampingDisplay = value; }

    // Static, so an address can be asked for without a record.
    static uint16_t getDimmingAmbientIlluminationAbtEepromAddress()
    {
        return m_DimmingAmbientIlluminationAbtEepromAddress;
    }
    static uint16_t getDimmingIlluminationForDisplayUnitEepromAddress()
    {
        return m_DimmingIlluminationForDisplayUnitEepromAddress;
    }
    static uint16_t getPHmiDisplayEepromAddress() { return m_PHmiDisplayEepromAddress; }
    static uint16_t getPDampingDisplayEepromAddress() { return m_PDampingDisplayEepromAddress; }

private:
    // The values have no initialisers here; the constructor supplies them.
    std::array<uint8_t, DIMMING_AMBIENT_SIZE> m_DimmingAmbientIlluminationAbt;
    std::array<uint8_t, DIMMING_DISPLAY_UNIT_SIZE> m_DimmingIlluminationForDisplayUnit;
    uint8_t m_PHmiDisplay;
    uint8_t m_PDampingDisplay;
    std::array<uint8_t, ADAPTION_VALUE5_SIZE> m_AdaptionValue5;
};

/// int mask, blob 6 ambient dimming, blob 12 display-unit dimming, int HMI display, int
/// damping, blob 6 fifth value.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const C_DiagRequest_AdaptionDataZuru& value);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer,
                                        C_DiagRequest_AdaptionDataZuru& value);

} // namespace orv::carcom::diagnosis::interfaces::zuru

#endif
