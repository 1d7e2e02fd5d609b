#ifndef ORV_COMMON_TYPES_UTF8_UTF8STRING_H
#define ORV_COMMON_TYPES_UTF8_UTF8STRING_H

#include <cstddef>
#include <string>

namespace orv::common::types::utf8
{

/**
 * A text held as UTF-8 bytes whose length and substrings count characters. A byte that
 * does not start a well-formed sequence counts as one character of its own, so every
 * byte string is kept unchanged and a substring never cuts a sequence apart.
 */
class Utf8String
{
public:
    static constexpr std::size_t npos = std::string::npos;

    Utf8String() = default;
    Utf8String(const std::string& bytes) : m_Bytes(bytes) {}
    Utf8String(const char* bytes) : m_Bytes(bytes != nullptr ? bytes : "") {}

    /// Number of characters.
    std::size_t length() const;
    /// Number of bytes.
    std::size_t getByteLength() const { return m_Bytes.size(); }
    bool empty() const { return m_Bytes.empty(); }
    /// count characters from character position pos (fewer at the end; empty past it).
    Utf8String substr(std::size_t pos, std::size_t count = npos) const;

    const std::string& toString() const { return m_Bytes; }
    const char* c_str() const { return m_Bytes.c_str(); }

    bool operator==(const Utf8String& other) const { return m_Bytes == other.m_Bytes; }
    bool operator!=(const Utf8String& other) const { return m_Bytes != other.m_Bytes; }
    bool operator<(const Utf8String& other) const { return m_Bytes < other.m_Bytes; }

private:
    std::string m_Bytes;
};

} // namespace orv::common::types::utf8

#endif
