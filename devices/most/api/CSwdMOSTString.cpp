/*
 * Builds length-limited texts and carries them through a buffer as limit, format code and text.
 * Construction and reading both end in the same constructor, so a received text obeys the same
 * rules as a local one.
 */
#include "devices/most/api/CSwdMOSTString.h"

#include "platform/common/ipc/RpcBuffer.h"

namespace orv::carcom::mostswdl
{

using orv::common::types::utf8::Utf8String;

namespace
{
uint8_t knownFormat(uint8_t format)
{
    return (format == 1 || format == 2) ? format : CSwdMOSTString::DEFAULT_FORMAT;
}

Utf8String limited(const Utf8String& text, uint16_t maxLength, bool& truncated)
{
    // With a limit of 30, 40 ASCII characters are cut to 30 and flagged; a limit of 0 keeps them
    // all.
    truncated = maxLength != 0 && text.getByteLength() > maxLength;
    return truncated ? text.substr(0, maxLength) : text;
}
} // namespace

CSwdMOSTString::CSwdMOSTString()
    : Utf8String(), m_MaxLength(DEFAULT_MAX_LENGTH), m_Format(DEFAULT_FORMAT), m_Truncated(false)
{
}

CSwdMOSTString::CSwdMOSTString(const Utf8String& text, uint16_t maxLength, uint8_t format)
    : Utf8String(), m_MaxLength(maxLength), m_Format(knownFormat(format)), m_Truncated(false)
{
    // Assigned in the body because the member initialiser would reset a flag set while the base
    // was being built.
    Utf8String::operator=(limited(text, maxLength, m_Truncated));
}

CSwdMOSTString::CSwdMOSTString(const char* text, uint16_t maxLength, uint8_t format)
    : CSwdMOSTString(Utf8String(text), maxLength, format)
{
}

CSwdMOSTString::~CSwdMOSTString() = default;

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const CSwdMOSTString& value)
{
    buffer.storeInt(value.getMaxLength());
    buffer.storeInt(value.getFormat());
    buffer.storeString(value.toString());
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, CSwdMOSTString& value)
{
    // Separate statements fix the read order; as constructor arguments their evaluation order
    // would be unspecified.
    const auto maxLength = static_cast<uint16_t>(buffer.getInt());
    const auto format = static_cast<uint8_t>(buffer.getInt());
    const std::string text = buffer.getString();
    value = CSwdMOSTString(Utf8String(text), maxLength, format);
    return buffer;
}

} // namespace orv::carcom::mostswdl
