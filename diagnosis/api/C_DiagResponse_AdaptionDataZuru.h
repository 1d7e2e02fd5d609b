/*
 * Keeps one byte of validity bits for a set of adaption values held elsewhere, for instance in a
 * derived class. The named setters and getters go through setBit and isBit with a fixed bit
 * number, so the range check and the bit arithmetic are in one place. The mask can also be
 * replaced as a whole, which is what the RPC reader does.
 */
#ifndef KARVEX_DIAGNOSIS_API_C_DIAGRESPONSE_ADAPTIONDATAZURU_H
#define KARVEX_DIAGNOSIS_API_C_DIAGRESPONSE_ADAPTIONDATAZURU_H

#include "diagnosis/api/ComEvents_DiagnosisCommon.h"

#include <cstdint>

namespace orv::common::ipc
{
// A forward declaration is enough, since the operators below use the buffer only by reference.
class RpcBuffer;
}

namespace orv::carcom::diagnosis::interfaces::zuru
{

/// The mask of the display's adaption values: bit 0 dimming of the ambient illumination, 1
/// dimming of the display unit, 2 HMI display, 3 damping, 4 the fifth value.
class C_DiagResponse_AdaptionDataZuru : public ComEvents_DiagnosisCommon
{
public:
    // These are bit positions, not masks: bit 4 stands for 0x10 in the mask.
    static constexpr uint8_t BIT_DIMMING_AMBIENT = 0;
    static constexpr uint8_t BIT_DIMMING_DISPLAY_UNIT = 1;
    static constexpr uint8_t BIT_P_HMI_DISPLAY = 2;
    static constexpr uint8_t BIT_P_DAMPING_DISPLAY = 3;
    static constexpr uint8_t BIT_ADAPTION_VALUE5 = 4;

    // Virtual, so a derived record can be deleted through a pointer to this class.
    virtual ~C_DiagResponse_AdaptionDataZuru() = default;

    uint8_t getMask() const { return m_Mask; }
    // Takes the byte as it is, including bits 5 to 7, which have no named value.
    void setMask(uint8_t mask) { m_Mask = mask; }
    /// Bits from 8 on are never set.
    bool isBit(uint32_t bit) const { return bit < 8 && ((m_Mask >> bit) & 1U) != 0; }
    void setBit(uint32_t bit, bool value)
    {
        // A higher bit is ignored without notice, and the shift stays within the mask's width.
        if (bit < 8)
        {
            // Clears the bit first, so false works as well as true: from 0x05, setting bit 1 gives
            // 0x07, and clearing bit 0 gives 0x04.
            m_Mask = static_cast<uint8_t>((m_Mask & ~(1U << bit)) | (static_cast<unsigned>(value) << bit));
        }
    }

    // Changes the mask only; whether a value was really stored is up to the caller.
    void setDimmingAmbientIlluminationAbtValid(bool valid) { setBit(BIT_DIMMING_AMBIENT, valid); }
    void setDimmingIlluminationForDisplayUnitValid(bool valid) { setBit(BIT_DIMMING_DISPLAY_UNIT, valid); }
    void setPHmiDisplayValid(bool valid) { setBit(BIT_P_HMI_DISPLAY, valid); }
    void setPDampingDisplayValid(bool valid) { setBit(BIT_P_DAMPING_DISPLAY, valid); }
    void setAdaptionValue5Valid(bool valid) { setBit(BIT_ADAPTION_VALUE5, valid); }
    bool isDimmingAmbientIlluminationAbtValid() const { return isBit(BIT_DIMMING_AMBIENT); }
    bool isDimmingIlluminationForDisplayUnitValid() const { return isBit(BIT_DIMMING_DISPLAY_UNIT); }
    bool isPHmiDisplayValid() const { return isBit(BIT_P_HMI_DISPLAY); }
    bool isPDampingDisplayValid() const { return isBit(BIT_P_DAMPING_DISPLAY); }
    bool isAdaptionValue5Valid() const { return isBit(BIT_ADAPTION_VALUE5); }

protected:
    // Starts with nothing marked valid.
    uint8_t m_Mask = 0;
};

/// On the wire the mask is one int; the reader keeps its low eight bits.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const C_DiagResponse_AdaptionDataZuru& value);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer,
                                        C_DiagResponse_AdaptionDataZuru& value);

} // namespace orv::carcom::diagnosis::interfaces::zuru

#endif
