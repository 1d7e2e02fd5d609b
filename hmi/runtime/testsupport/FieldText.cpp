/*
 * Writes text in quoted form and reads values back with a cursor, m_Pos, over the reader's own
 * copy of the input. Each read skips blanks, consumes its value and leaves the cursor just behind
 * it, so a list is read by beginList, then an element and nextInList in turn until one of the two
 * returns false. A mismatch throws through fail with the cursor's position, and expectEnd rejects
 * what is left over.
 */
#include "hmi/runtime/testsupport/FieldText.h"

#include "foundation/DecimalText.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace orv::velmora::hmi::dsi::testsupport
{

using orv::velmora::system::swdownload::utils::DecimalScan;
using orv::velmora::system::swdownload::utils::scanDecimal;

std::string quoteText(const std::string& text)
{
    std::string quoted = "\"";
    // Unsigned, so that bytes from 0x80 up do not turn negative in the range test and print as
    // exactly two hex digits.
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            quoted += '\\';
            quoted += static_cast<char>(c);
        }
        else if (c == '\n')
        {
            quoted += "\\n";
        }
        else if (c < 0x20 || c >= 0x7f)
        {
            // Backslash, x, two digits and the terminating zero.
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\x%02x", c);
            quoted += escape;
        }
        else
        {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

ValueReader::ValueReader(const std::string& text) : m_Text(text), m_Pos(0) {}

void ValueReader::skipBlanks()
{
    while (m_Pos < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_Pos])))
    {
        ++m_Pos;
    }
}

void ValueReader::fail(const std::string& expected) const
{
    throw std::invalid_argument("expected " + expected + " at position " + std::to_string(m_Pos) + " of '" +
                                m_Text + "'");
}

bool ValueReader::atNull()
{
    skipBlanks();
    // The word must be followed by a separator or the end, so "nullable" is not taken for null and
    // the cursor stays on it.
    if (m_Text.compare(m_Pos, 4, "null") == 0 &&
        (m_Pos + 4 == m_Text.size() || std::string(" ,]").find(m_Text[m_Pos + 4]) != std::string::npos))
    {
        m_Pos += 4;
        return true;
    }
    return false;
}

long long ValueReader::readNumber(long long min, long long max)
{
    skipBlanks();
    const size_t start = m_Pos;
    const bool negative = m_Pos < m_Text.size() && m_Text[m_Pos] == '-';
    if (negative)
    {
        ++m_Pos;
    }
    // The magnitude's limit, computed without overflowing for the smallest long long.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
    // With min -128 the limit of a negative number is 127 + 1 = 128, so "-128" fits while "-129"
    // does not.
    uint64_t magnitude = 0;
    const DecimalScan scan = scanDecimal(m_Text, m_Pos, limit, magnitude);
    // For min 0 a minus sign is refused even in "-0", and a letter or digit right behind the
    // number refuses the whole of it, as in "12ab".
    if (scan != DecimalScan::FITS || (negative && min >= 0) ||
        (m_Pos < m_Text.size() && std::isalnum(static_cast<unsigned char>(m_Text[m_Pos]))))
    {
        // Back to the start, so that the message points at the number and not into it.
        m_Pos = start;
        fail("a number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    // Negated as unsigned, because the magnitude of the smallest long long has no positive signed
    // counterpart.
    return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

bool ValueReader::readBool()
{
    skipBlanks();
    // Only the word itself is matched: "10" reads as true and leaves "0", which the following
    // nextInList or expectEnd rejects.
    for (const char* pWord : {"true", "1"})
    {
        const std::string word(pWord);
        if (m_Text.compare(m_Pos, word.size(), word) == 0)
        {
            m_Pos += word.size();
            return true;
        }
    }
    for (const char* pWord : {"false", "0"})
    {
        const std::string word(pWord);
        if (m_Text.compare(m_Pos, word.size(), word) == 0)
        {
            m_Pos += word.size();
            return false;
        }
    }
    fail("true or false");
}

std::string ValueReader::readText()
{
    skipBlanks();
    std::string text;
    // An unquoted text may be empty, at the end or right before a separator; backslashes in it
    // stay as they are.
    if (m_Pos >= m_Text.size() || m_Text[m_Pos] != '"')
    {
        // A bare word runs to the next separator of a list, or to the end.
        while (m_Pos < m_Text.size() && m_Text[m_Pos] != ',' && m_Text[m_Pos] != ']')
        {
            text += m_Text[m_Pos++];
        }
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        {
            text.pop_back();
        }
        return text;
    }
    ++m_Pos;
    while (m_Pos < m_Text.size() && m_Text[m_Pos] != '"')
    {
        char c = m_Text[m_Pos++];
        if (c == '\\' && m_Pos < m_Text.size())
        {
            // The escaped character is consumed here, so \" does not end the loop; apart from n
            // and x it stands for itself.
            c = m_Text[m_Pos++];
            if (c == 'n')
            {
                c = '\n';
            }
            else if (c == 'x' && m_Pos + 2 <= m_Text.size())
            {
                c = static_cast<char>(std::strtol(m_Text.substr(m_Pos, 2).c_str(), nullptr, 16));
                m_Pos += 2;
            }
        }
        text += c;
    }
    // The loop ran out of text before it met a quote.
    if (m_Pos >= m_Text.size())
    {
        fail("a closing quote");
    }
    ++m_Pos;
    return text;
}

bool ValueReader::beginList()
{
    skipBlanks();
    if (m_Pos >= m_Text.size() || m_Text[m_Pos] != '[')
    {
        fail("a list [...]");
    }
    ++m_Pos;
    skipBlanks();
    // "[]" is consumed whole, and false keeps the caller from reading an element.
    if (m_Pos < m_Text.size() && m_Text[m_Pos] == ']')
    {
        ++m_Pos;
        return false;
    }
    return true;
}

bool ValueReader::nextInList()
{
    skipBlanks();
    if (m_Pos < m_Text.size() && m_Text[m_Pos] == ',')
    {
        ++m_Pos;
        return true;
    }
    if (m_Pos < m_Text.size() && m_Text[m_Pos] == ']')
    {
        ++m_Pos;
        return false;
    }
    // No return is needed after this, since fail is declared noreturn.
    fail("',' or ']'");
}

void ValueReader::expectEnd()
{
    skipBlanks();
    if (m_Pos != m_Text.size())
    {
        fail("the end");
    }
}

} // namespace orv::velmora::hmi::dsi::testsupport
