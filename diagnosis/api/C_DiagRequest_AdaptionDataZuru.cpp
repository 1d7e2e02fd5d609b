#include "diagnosis/api/C_DiagRequest_AdaptionDataZuru.h"

#include <algorithm>

namespace orv::carcom::diagnosis::interfaces::zuru
{

C_DiagRequest_AdaptionDataZuru::C_DiagRequest_AdaptionDataZuru()
    : m_DimmingAmbientIlluminationAbt{0x00, 0x00, 0x32, 0x32, 0x64, 0x64},
      m_DimmingIlluminationForDisplayUnit{0x00, 0x00, 0x0A, 0x06, 0x64, 0x10,
                                          0x96, 0x1E, 0xDC, 0x3C, 0xFD, 0x64},
      m_PHmiDisplay(0x0A), m_PDampingDisplay(0x05), m_AdaptionValue5{0x00, 0x00, 0x32, 0x32, 0x64, 0x64}
{
}

void C_DiagRequest_AdaptionDataZuru::getDimmingAmbientIlluminationAbt(uint8_t* pOut) const
{
    std::copy(m_DimmingAmbientIlluminationAbt.begin(), m_DimmingAmbientIlluminationAbt.end(), pOut);
}

void C_DiagRequest_AdaptionDataZuru::setDimmingAmbientIlluminationAbt(const uint8_t* pIn)
{
    std::copy_n(pIn, m_DimmingAmbientIlluminationAbt.size(), m_DimmingAmbientIlluminationAbt.begin());
}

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
