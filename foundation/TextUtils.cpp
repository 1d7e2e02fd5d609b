/*
 * Small stateless helpers for text and numbers: trimming, checked narrowing, hexadecimal and octal
 * decoding, key=value splitting and log formatting. The trim functions change the caller's string
 * and return it, while the others build new results or write to output parameters. Input that
 * cannot be converted to a number throws std::runtime_error; a line without a usable key and value
 * is reported by a false return instead.
 */
#include "foundation/TextUtils.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::utils
{

std::string& trimRight(std::string& text, const std::string& set)
{
    while (!text.empty() && set.find(text.back()) != std::string::npos)
    {
        text.pop_back();
    }
    return text;
}

std::string& trim(std::string& text, const std::string& set)
{
    trimRight(text, set);
    return orv::common::utils::trimLeft(text, set);
}

std::string unquote(const std::string& text)
{
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

uint16_t toUint16(int64_t value)
{
    // The range is tested before the cast, which would otherwise wrap silently: 65536 would become
    // 0 and -1 would become 65535.
    if (value < 0 || value > UINT16_MAX)
    {
        throw std::runtime_error("Failed to convert to uint16_t!");
    }
    return static_cast<uint16_t>(value);
}

uint32_t toUint32(int64_t value)
{
    if (value < 0 || value > int64_t(UINT32_MAX))
    {
        throw std::runtime_error("Failed to convert to uint32_t!");
    }
    return static_cast<uint32_t>(value);
}

uint32_t asciiHexToBin(const char* text, unsigned count)
{
    // Eight digits of four bits fill the 32-bit result; a ninth would push the first one out.
    if (count > 8)
    {
        throw std::runtime_error("utils::asciiHexToBin - invalid length");
    }
    uint32_t result = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        const char c = text[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
        {
            digit = static_cast<uint32_t>(c - '0');
        }
        else if (c >= 'a' && c <= 'f')
        {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        }
        else if (c >= 'A' && c <= 'F')
        {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        }
        else
        {
            throw std::runtime_error("utils::asciiHexToBin - invalid value");
        }
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 16 + 15 = 31.
        result = (result << 4) + digit;
    }
    return result;
}

bool splitKeyValue(const std::string& line, std::string& key, std::string& value)
{
    const std::string::size_type equals = line.find('=');
    if (equals == std::string::npos)
    {
        return false;
    }
    static const std::string s_TrimSet(" \t\"");
    std::string keyText = line.substr(0, equals);
    trim(keyText, s_TrimSet);
    const bool keyFound = !keyText.empty();
    if (keyFound)
    {
        // This happens before line is read again for the value, so key must not be the same string
        // as line.
        key = keyText;
    }
    bool valueFound = false;
    if (equals + 1 < line.size())
    {
        // Later '=' characters belong to the value: "a=b=c" gives "b=c". An empty key does not
        // stop this step, so "=5" still sets value to "5" although the result is false.
        std::string valueText = line.substr(equals + 1);
        trim(valueText, s_TrimSet);
        valueFound = !valueText.empty();
        if (valueFound)
        {
            value = valueText;
        }
    }
    return keyFound && valueFound;
}

orv::common::types::SmartPtr<std::string> toHexString(const std::vector<uint8_t>& bytes, unsigned maxBytes)
{
    orv::common::types::SmartPtr<std::string> pText(new std::string);
    if (bytes.empty())
    {
        *pText = "no data";
        return pText;
    }
    static const char s_Digits[] = "0123456789ABCDEF";
    // With maxBytes 0 and some bytes present the text stays empty; "no data" is kept for an empty
    // vector.
    const std::size_t shown = bytes.size() < maxBytes ? bytes.size() : maxBytes;
    for (std::size_t i = 0; i < shown; ++i)
    {
        *pText += "0x";
        *pText += s_Digits[bytes[i] >> 4];
        *pText += s_Digits[bytes[i] & 0x0F];
        *pText += ' ';
    }
    return pText;
}

const char* pluralEnding(uint64_t count, const char* one, const char* many)
{
    return count == 1 ? one : many;
}

std::string unescapeOctal(const std::string& text)
{
    const auto isOctal = [&text](std::string::size_type at) { return text[at] >= '0' && text[at] <= '7'; };
    std::string plain;
    plain.reserve(text.size());
    for (std::string::size_type at = 0; at < text.size(); ++at)
    {
        // The length test comes before the digit tests because isOctal does not check its index.
        if (text[at] == '\\' && at + 3 < text.size() && isOctal(at + 1) && isOctal(at + 2) && isOctal(at + 3))
        {
            // "\040" gives 0 + (4 << 3) + 0 = 32, a space.
            plain += static_cast<char>(((text[at + 1] - '0') << 6) | ((text[at + 2] - '0') << 3) |
                                       (text[at + 3] - '0'));
            // Skips the three digits; the loop's own step then moves past the last of them.
            at += 3;
        }
        else
        {
            plain += text[at];
        }
    }
    return plain;
}

} // namespace orv::velmora::system::swdownload::utils
