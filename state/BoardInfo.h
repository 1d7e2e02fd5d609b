#ifndef KARVEX_STATE_BOARDINFO_H
#define KARVEX_STATE_BOARDINFO_H

#include <cstdint>

namespace orv::velmora::common
{

class IGpioPins;

/// The board's hardware version and variant from the GPIO server, and the variant's default
/// coding word.
class BoardInfo
{
public:
    /// Reads the unit's own board.
    BoardInfo();
    explicit BoardInfo(IGpioPins& pins);

    uint32_t getVersion() const { return m_Version; }
    uint32_t getVariant() const { return m_Variant; }
    uint64_t getCodingWord() const { return m_CodingWord; }
    bool hasFeature(uint64_t mask) const { return (m_CodingWord & mask) != 0; }

    static constexpr uint32_t PIN_VERSION = 0;
    static constexpr uint32_t PIN_VARIANT = 1;
    static constexpr uint32_t PIN_VARIANT_LOW_BIT = 2;

private:
    void readBoard(IGpioPins& pins);

    uint32_t m_Version;
    uint32_t m_Variant;
    uint64_t m_CodingWord;
};

} // namespace orv::velmora::common

#endif
