/*
 * Reads and writes values of up to eight bits inside the coding bytes by shift and mask, and
 * passes the whole record through an RPC buffer. getField and setField take a descriptor with
 * byte, lowest bit and width, and fields() supplies the list of these descriptors. Changing a
 * field or a byte does not touch the validity flag, which is set separately. The stream operators
 * copy raw bytes, so the value rules of setField do not apply to them.
 */
#include "diagnosis/api/C_CodingInformation.h"

#include "platform/common/ipc/RpcBuffer.h"

namespace orv::carcom::diagnosis::interfaces::general
{

namespace
{
using Field = C_CodingInformation::Field;

// Appends one flag per listed bit in the order given, so {7, 6} puts bit 7 before bit 6.
void addFlags(std::vector<Field>& fields, uint8_t byte, std::initializer_list<uint8_t> bits)
{
    for (uint8_t bit : bits)
    {
        fields.push_back(Field{byte, bit, 1});
    }
}

std::vector<Field> makeFields()
{
    std::vector<Field> f;
    f.push_back({0, 0, 4});
    f.push_back({1, 0, 4});
    f.push_back({1, 4, 4});
    f.push_back({2, 0, 4});
    f.push_back({2, 4, 4});
    f.push_back({3, 0, 8});
    // Four bytes with eight flags each give 32 fields, the highest bit of each byte first.
    for (uint8_t byte = 4; byte <= 7; ++byte)
    {
        addFlags(f, byte, {7, 6, 5, 4, 3, 2, 1, 0});
    }
    addFlags(f, 8, {6, 5, 4, 3, 2, 1, 0});
    f.push_back({9, 0, 4});
    f.push_back({9, 4, 4});
    f.push_back({10, 0, 4});
    f.push_back({10, 4, 4});
    f.push_back({11, 0, 8});
    addFlags(f, 12, {0});
    // Takes bits 5 and 6, which is why the flag list of byte 13 below skips them.
    f.push_back({13, 5, 2});
    addFlags(f, 13, {7, 4, 3, 2, 1, 0});
    addFlags(f, 14, {5, 4, 3, 2, 1, 0});
    addFlags(f, 15, {4, 3, 2, 1, 0});
    f.push_back({16, 4, 2});
    addFlags(f, 16, {6, 3, 2, 1, 0});
    f.push_back({17, 0, 8});
    f.push_back(C_CodingInformation::START_ANIMATION);
    f.push_back({19, 2, 2});
    f.push_back({19, 6, 2});
    // Fills the bits left over by the two 2-bit fields, 2 to 3 and 6 to 7. Bit 5 is the one
    // MOST_REQUIRED describes.
    addFlags(f, 19, {5, 4, 1, 0});
    // Declared between the fields of byte 19 and byte 22, without storage.
    f.push_back({19, 0, 0});
    addFlags(f, 20, {7, 6, 5, 4, 3, 2, 1, 0});
    addFlags(f, 21, {6, 5, 4});
    f.push_back({22, 6, 2});
    addFlags(f, 22, {1, 0});
    addFlags(f, 23, {2, 1, 0});
    addFlags(f, 24, {7, 6, 5, 4, 3, 2, 1, 0});
    return f;
}
} // namespace

const std::vector<C_CodingInformation::Field>& C_CodingInformation::fields()
{
    // Built on the first call and shared by later ones, so the returned reference stays usable
    // after the call.
    static const std::vector<Field> s_Fields = makeFields();
    return s_Fields;
}

C_CodingInformation::C_CodingInformation() : m_CodingData(), m_IsValid(false) {}

uint32_t C_CodingInformation::getField(const Field& field) const
{
    if (field.width == 0 || field.byte >= SIZE)
    {
        return 0;
    }
    const uint32_t mask = (1U << field.width) - 1U;
    // With 0xB4 in byte 1, the field {1, 4, 4} has mask 0xF and gives 0xB4 >> 4 = 0xB.
    return (static_cast<uint32_t>(m_CodingData[field.byte]) >> field.shift) & mask;
}

void C_CodingInformation::setField(const Field& field, uint32_t value)
{
    if (field.width == 0 || field.byte >= SIZE)
    {
        return;
    }
    const uint32_t mask = (1U << field.width) - 1U;
    uint32_t stored = value & mask;
    if (field.width == 1)
    {
        // Masking alone would turn 3 into 1; a flag has to become 0 for it.
        stored = value == 1 ? 1 : 0;
    }
    else if (field.width == 2 && value > 3)
    {
        // A value of 5 would be masked to 1. It becomes 3 in the saturating field and 0 in the
        // other 2-bit fields. Width is already known to be 2, so byte and shift identify the
        // field.
        const bool saturates = field.byte == SATURATING_FIELD.byte && field.shift == SATURATING_FIELD.shift;
        stored = saturates ? 3 : 0;
    }
    uint8_t& byte = m_CodingData[field.byte];
    // Clears the field's bits, then puts in the new ones. Storing 1 in {13, 5, 2} over 0xFF clears
    // 0x60 to give 0x9F, and adding 0x20 gives 0xBF.
    byte = static_cast<uint8_t>((byte & ~(mask << field.shift)) | (stored << field.shift));
}

bool C_CodingInformation::setByte(uint32_t index, uint8_t value)
{
    if (index >= SIZE)
    {
        return false;
    }
    m_CodingData[index] = value;
    return true;
}

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const C_CodingInformation& value)
{
    uint8_t bytes[C_CodingInformation::SIZE];
    for (uint32_t i = 0; i < C_CodingInformation::SIZE; ++i)
    {
        bytes[i] = value.getByte(i);
    }
    buffer.storeBlob(bytes, sizeof bytes);
    buffer.storeChar(value.isValid() ? 1 : 0);
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, C_CodingInformation& value)
{
    uint8_t bytes[C_CodingInformation::SIZE];
    // Both parts are read before value is changed, so an exception from a read leaves it as it
    // was.
    buffer.getBlob(bytes, sizeof bytes);
    const bool valid = buffer.getChar() != 0;
    for (uint32_t i = 0; i < C_CodingInformation::SIZE; ++i)
    {
        value.setByte(i, bytes[i]);
    }
    value.setValid(valid);
    return buffer;
}

} // namespace orv::carcom::diagnosis::interfaces::general
