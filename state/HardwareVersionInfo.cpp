#include "state/HardwareVersionInfo.h"

#include "state/HardwareVersionInfoImpl.h"

namespace orv::velmora::common
{

HardwareVersionInfo::HardwareVersionInfo(const std::string& path)
    : m_pImpl(&HardwareVersionInfoImpl::getInstance(path))
{
}

HardwareVersionInfo::HardwareVersionInfo(const HardwareVersionInfoImpl& impl) : m_pImpl(&impl) {}

uint32_t HardwareVersionInfo::getVersion() const
{
    return m_pImpl->getVersion();
}

uint32_t HardwareVersionInfo::getVariant() const
{
    return m_pImpl->getVariant();
}

std::string HardwareVersionInfo::getVariantId() const
{
    return m_pImpl->getVariantId();
}

std::string HardwareVersionInfo::getHwSparePartNumber() const
{
    return m_pImpl->getHwSparePartNumber();
}

std::string HardwareVersionInfo::getSwSparePartNumber() const
{
    return m_pImpl->getSwSparePartNumber();
}

uint64_t HardwareVersionInfo::getCodingWord() const
{
    return m_pImpl->getCodingWord();
}

bool HardwareVersionInfo::hasFeature(uint64_t mask) const
{
    return (m_pImpl->getCodingWord() & mask) != 0;
}

} // namespace orv::velmora::common
