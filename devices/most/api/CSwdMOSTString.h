#ifndef KARVEX_DEVICES_MOST_API_CSWDMOSTSTRING_H
#define KARVEX_DEVICES_MOST_API_CSWDMOSTSTRING_H

#include "platform/common/types/utf8/Utf8String.h"

#include <cstdint>
#include <string>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::carcom::mostswdl
{

/**
 * A text of a MOST message with the limit and format code it travels with. A text longer
 * (in bytes) than a non-zero limit is cut to that many characters and flagged; a format
 * code other than 1 or 2 is taken as 1. Both rules apply when building and when reading.
 */
class CSwdMOSTString : public orv::common::types::utf8::Utf8String
{
public:
    static constexpr uint16_t DEFAULT_MAX_LENGTH = 30;
    static constexpr uint8_t DEFAULT_FORMAT = 1;

    CSwdMOSTString();
    CSwdMOSTString(const orv::common::types::utf8::Utf8String& text, uint16_t maxLength = DEFAULT_MAX_LENGTH,
                   uint8_t format = DEFAULT_FORMAT);
    CSwdMOSTString(const char* text, uint16_t maxLength = DEFAULT_MAX_LENGTH,
                   uint8_t format = DEFAULT_FORMAT);
    CSwdMOSTString(const CSwdMOSTString& other) = default;
    CSwdMOSTString& operator=(const CSwdMOSTString& other) = default;
    virtual ~CSwdMOSTString();

    uint16_t getMaxLength() const { return m_MaxLength; }
    uint8_t getFormat() const { return m_Format; }
    bool isTruncated() const { return m_Truncated; }

private:
    uint16_t m_MaxLength;
    uint8_t m_Format;
    bool m_Truncated;
};

// Limit, format code, then the text; the truncation flag does not travel.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const CSwdMOSTString& value);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, CSwdMOSTString& value);

} // namespace orv::carcom::mostswdl

#endif
