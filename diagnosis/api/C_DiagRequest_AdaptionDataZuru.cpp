/*
 * Keeps a set of display adaption values with built-in defaults, copies the array values in and
 * out through plain pointers, and passes the record with its mask through an RPC buffer. The
 * setters store a value without touching the mask, so marking it valid is a separate call on the
 * base class. Writer and reader handle mask and values in the same fixed order, and a change to
 * one needs the same change in the other.
 */
#include "diagnosis/api/C_DiagRequest_AdaptionDataZuru.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>

namespace orv::carcom::diagnosis::interfaces::zuru
{

// Fills in usable values, but the mask keeps the base class's 0, so none of them counts as valid
// until its bit is set.
C_DiagRequest_AdaptionDataZuru::C_DiagRequest_AdaptionDataZuru()
    : m_DimmingAmbientIlluminationAbt{0x00, 0x00, 0x32, 0x32, 0x64, 0x64},
      m_DimmingIlluminationForDisplayUnit{0x00, 0x00, 0x0A, 0x06, 0x64, 0x10,
                                          0x96, 0x1E, 0xDC, 0x3C, 0xFD, 0x64},
      m_PHmiDisplay(0x0A), m_PDampingDisplay(0x05), m_AdaptionValue5{0x00, 0x00, 0x32, 0x32, 0x64, 0x64}
{
}

// The caller provides pOut with room for 6 bytes; no length is passed.
void C_DiagRequest_AdaptionDataZuru::getDimmingAmbientIlluminationAbt(uint8_t* pOut) const
{
    std::copy(m_DimmingAmbientIlluminationAbt.begin(), m_DimmingAmbientIlluminationAbt.end(), pOut);
}

// Takes exactly 6 bytes from pIn and keeps its own copy, so the caller's buffer may go away
// afterwards.
void C_DiagRequest_AdaptionDataZuru::setDimmingAmbientIlluminationAbt(const uint8_t* pIn)
{
    std::copy_n(pIn, m_DimmingAmbientIlluminationAbt.size(), m_DimmingAmbientIlluminationAbt.begin());
}

// Needs room for 12 bytes, twice as many as the other two array getters.
void C_DiagRequest_AdaptionDataZuru::getDimmingIlluminationForDisplayUnit(uint8_t* pOut) const
{
    std::copy(m_DimmingIlluminationForDisplayUnit.begin(), m_DimmingIlluminationForDisplayUnit.end(), pOut);
}

void C_DiagRequest_AdaptionDataZuru::setDimmingIlluminationForDisplayUnit(const uint8_t* pIn)
{
    std::copy_n(pIn, m_DimmingIlluminationForDisplayUnit.size(), m_DimmingIlluminationForDisplayUnit.begin());
}

void C_DiagRequest_AdaptionDataZuru::getAdaptionValue5(uint8_t* pOut) const
{
    std::copy(m_AdaptionValue5.begin(), m_AdaptionValue5.end(), pOut);
}

void C_DiagRequest_AdaptionDataZuru::setAdaptionValue5(const uint8_t* pIn)
{
    std::copy_n(pIn, m_AdaptionValue5.size(), m_AdaptionValue5.begin());
}

} // namespace orv::carcom::diagnosis::interfaces::zuru

namespace orv::carcom::diagnosis::interfaces::zuru
{

// Chosen by the static type of the argument: through a reference to the base class, the base's
// operator runs and writes the mask alone.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const C_DiagRequest_AdaptionDataZuru& value)
{
    uint8_t ambient[C_DiagRequest_AdaptionDataZuru::DIMMING_AMBIENT_SIZE];
    uint8_t displayUnit[C_DiagRequest_AdaptionDataZuru::DIMMING_DISPLAY_UNIT_SIZE];
    uint8_t value5[C_DiagRequest_AdaptionDataZuru::ADAPTION_VALUE5_SIZE];
    value.getDimmingAmbientIlluminationAbt(ambient);
    value.getDimmingIlluminationForDisplayUnit(displayUnit);
    value.getAdaptionValue5(value5);
    buffer.storeInt(value.getMask());
    buffer.storeBlob(ambient, sizeof ambient);
    buffer.storeBlob(displayUnit, sizeof displayUnit);
    // The single-byte values travel as whole ints, so the default 0x0A is written as the int 10.
    buffer.storeInt(value.getPHmiDisplay());
    buffer.storeInt(value.getPDampingDisplay());
    buffer.storeBlob(value5, sizeof value5);
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer,
                                        C_DiagRequest_AdaptionDataZuru& value)
{
    uint8_t ambient[C_DiagRequest_AdaptionDataZuru::DIMMING_AMBIENT_SIZE];
    uint8_t displayUnit[C_DiagRequest_AdaptionDataZuru::DIMMING_DISPLAY_UNIT_SIZE];
    uint8_t value5[C_DiagRequest_AdaptionDataZuru::ADAPTION_VALUE5_SIZE];
    // Kept as an int for now and cut to eight bits when it is stored below.
    const int32_t mask = buffer.getInt();
    buffer.getBlob(ambient, sizeof ambient);
    buffer.getBlob(displayUnit, sizeof displayUnit);
    const int32_t hmiDisplay = buffer.getInt();
    const int32_t damping = buffer.getInt();
    buffer.getBlob(value5, sizeof value5);
    // Stored only once the whole record was read: a short one leaves the values as they were.
    value.setMask(static_cast<uint8_t>(mask));
    // The array setters leave the mask alone, so the mask just received stays as it was sent,
    // whichever values it marks.
    value.setDimmingAmbientIlluminationAbt(ambient);
    value.setDimmingIlluminationForDisplayUnit(displayUnit);
    // Only the low eight bits survive: an int of 266 (0x10A) is stored as 10.
    value.setPHmiDisplay(static_cast<uint8_t>(hmiDisplay));
    value.setPDampingDisplay(static_cast<uint8_t>(damping));
    value.setAdaptionValue5(value5);
    return buffer;
}

} // namespace orv::carcom::diagnosis::interfaces::zuru
