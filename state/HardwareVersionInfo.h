#ifndef KARVEX_STATE_HARDWAREVERSIONINFO_H
#define KARVEX_STATE_HARDWAREVERSIONINFO_H

#include <cstdint>
#include <string>

namespace orv::velmora::common
{

class HardwareVersionInfoImpl;

/// Read-only handle on the unit's hardware facts; copies share the same facts.
class HardwareVersionInfo
{
public:
    /// Bound to the process-wide facts (every user passes "/orv/etc/eeprom.ini").
    explicit HardwareVersionInfo(const std::string& path);
    /// Bound to the given facts, which must outlive the handle.
    explicit HardwareVersionInfo(const HardwareVersionInfoImpl& impl);

    uint32_t getVersion() const;
    uint32_t getVariant() const;
    std::string getVariantId() const;
    std::string getHwSparePartNumber() const;
    std::string getSwSparePartNumber() const;
    uint64_t getCodingWord() const;
    /// True when the coding word and the mask share a set bit.
    bool hasFeature(uint64_t mask) const;

private:
    const HardwareVersionInfoImpl* m_pImpl;
};

} // namespace orv::velmora::common

#endif
