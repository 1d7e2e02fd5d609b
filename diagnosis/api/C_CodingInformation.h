#ifndef KARVEX_DIAGNOSIS_API_C_CODINGINFORMATION_H
#define KARVEX_DIAGNOSIS_API_C_CODINGINFORMATION_H

#include "diagnosis/api/ComEvents_DiagnosisCommon.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::carcom::diagnosis::interfaces::general
{

/**
 * The unit's coding as the tester hands it over: 25 coding bytes and a validity flag. Every
 * coding field lies inside one byte and is described by a Field; FIELDS lists them all in
 * coding order. The service reads two of them, START_ANIMATION and MOST_REQUIRED.
 */
class C_CodingInformation : public ComEvents_DiagnosisCommon
{
public:
    static constexpr uint32_t SIZE = 25;

    /// A field of one coding byte: width 1 a flag, 2 a 2-bit value, 4 a 4-bit value, 8 the
    /// byte; width 0 a field without storage (always 0).
    struct Field
    {
        uint8_t byte;
        uint8_t shift;
        uint8_t width;
    };

    /// The wanted start animation.
    static constexpr Field START_ANIMATION{18, 0, 8};
    /// The MOST ring takes part in the readiness test of the external devices.
    static constexpr Field MOST_REQUIRED{19, 5, 1};
    /// The one 2-bit field that stores 3, not 0, for a value above 3.
    static constexpr Field SATURATING_FIELD{13, 5, 2};

    /// Every coding field in declaration order.
    static const std::vector<Field>& fields();

    C_CodingInformation();
    virtual ~C_CodingInformation() = default;

    /// A flag gives its bit, a value its bits, the byte field the byte; no storage: 0.
    uint32_t getField(const Field& field) const;
    /// A flag stores 1 only for 1; a 2-bit value stores 0 to 3 as it is and above 3 either 3
    /// (SATURATING_FIELD) or 0; a 4-bit value its low four bits; a byte its low eight bits.
    /// The other bits of the byte stay.
    void setField(const Field& field, uint32_t value);

    uint8_t getStartAnimation() const { return static_cast<uint8_t>(getField(START_ANIMATION)); }
    bool isMostRequired() const { return getField(MOST_REQUIRED) == 1; }

    uint32_t size() const { return SIZE; }
    /// 0 past the end.
    uint8_t getByte(uint32_t index) const { return index < SIZE ? m_CodingData[index] : 0; }
    /// False, and nothing stored, past the end.
    bool setByte(uint32_t index, uint8_t value);

    bool isValid() const { return m_IsValid; }
    void setValid(bool valid) { m_IsValid = valid; }

private:
    std::array<uint8_t, SIZE> m_CodingData;
    bool m_IsValid;
};

/// blob 25 the coding bytes, char the validity (any non-zero char reads as valid).
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const C_CodingInformation& value);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, C_CodingInformation& value);

} // namespace orv::carcom::diagnosis::interfaces::general

#endif
