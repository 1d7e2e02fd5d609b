/*
 * Converts between a map of values and its text form, one "namespace key value" line per entry,
 * and moves that text to and from disk. read() loads a file and leaves the work to parse(), which
 * also accepts text from elsewhere and uses origin only in error messages. write() stores what
 * format() produces. Values may be read as quoted text or hex but are written as hex, and comments
 * are not kept, so a rewritten file can look different from a hand-made one. Syntax errors throw,
 * while a failed write is reported as false.
 */
#include "sim/persmaster/PersValueFile.h"

#include "foundation/FileFactory.h"
#include "sim/standin/StandInMain.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orv::sim::persmaster
{

using orv::velmora::persistence::common::PersistenceKey;

namespace
{

const char HEX_PREFIX[] = "hex:";

[[noreturn]] void fail(const std::string& origin, unsigned line, const std::string& what)
{
    throw std::runtime_error(origin + " line " + std::to_string(line) + ": " + what);
}

// On failure value keeps what it held.
bool parseNumber(const std::string& word, uint32_t& value)
{
    long long number = 0;
    if (!orv::sim::standin::tryParseNumberIn(word, 0, UINT32_MAX, number))
    {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// Returns 0 to 15, or -1 for any other character; 'c' gives 99 - 97 + 10 = 12.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

bool parseValue(const std::string& rest, std::vector<uint8_t>& value)
{
    value.clear();
    if (!rest.empty() && rest[0] == '"')
    {
        // The last quote closes the text, so quotes inside need no escape: "a"b" gives the three
        // characters a"b. A position of 0 means that the opening quote is the only one. Just
        // blanks may follow the closing quote, and "" is a valid empty value.
        const size_t last = rest.rfind('"');
        if (last == 0 || rest.find_first_not_of(" \t", last + 1) != std::string::npos)
        {
            return false;
        }
        value.assign(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(last));
        return true;
    }
    // sizeof counts the terminating zero, so 5 - 1 compares the four characters of the prefix.
    if (rest.compare(0, sizeof(HEX_PREFIX) - 1, HEX_PREFIX) != 0)
    {
        return false;
    }
    std::string digits = rest.substr(sizeof(HEX_PREFIX) - 1);
    const size_t end = digits.find_last_not_of(" \t");
    // Drops trailing blanks. When nothing else follows the prefix, npos becomes length 0, so a
    // bare "hex:" is an empty value.
    digits.resize(end == std::string::npos ? 0 : end + 1);
    // An even count also keeps digits[i + 1] in range below.
    if (digits.size() % 2 != 0)
    {
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2)
    {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
        {
            return false;
        }
        // "1c" gives 1 * 16 + 12 = 28.
        value.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

} // namespace

Values PersValueFile::parse(const std::string& text, const std::string& origin)
{
    Values values;
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(lines, line))
    {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the text.
        ++number;
        // getline() splits at the newline only, so a line ending in CR LF still carries the CR.
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
        {
            continue;
        }
        std::istringstream words(line.substr(start));
        std::string nameSpaceWord;
        std::string keyWord;
        words >> nameSpaceWord >> keyWord;
        uint32_t nameSpace = 0;
        uint32_t key = 0;
        if (!parseNumber(nameSpaceWord, nameSpace) || !parseNumber(keyWord, key))
        {
            fail(origin, number, "namespace and key must be numbers: " + line);
        }
        std::string rest;
        // Takes the rest of the line whole, since quoted text may contain blanks. Without a third
        // word rest stays empty, which parseValue() rejects.
        std::getline(words >> std::ws, rest);
        std::vector<uint8_t> value;
        if (!parseValue(rest, value))
        {
            fail(origin, number, "value must be \"text\" or hex:digits: " + line);
        }
        // Assignment lets the last of several lines for the same key win.
        values[PersistenceKey(nameSpace, key)] = value;
    }
    return values;
}

Values PersValueFile::read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        // A store that does not exist yet is a normal first start and counts as empty. Other
        // failures throw, so an unreadable store is not mistaken for an empty one.
        if (errno == ENOENT)
        {
            return Values();
        }
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
    {
        throw std::runtime_error("cannot read " + path);
    }
    return parse(text.str(), path);
}

std::string PersValueFile::format(const Values& values)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text = "# namespace key value\n";
    for (const auto& entry : values)
    {
        std::ostringstream line;
        // The namespace is written in hex and the key in decimal, for example "0x1c100e7 34
        // hex:01000000". Without std::dec the key would come out in hex too, but with no 0x to
        // show it.
        line << "0x" << std::hex << entry.first.getNamespace() << std::dec << ' ' << entry.first.getKey()
             << ' ' << HEX_PREFIX;
        for (uint8_t byte : entry.second)
        {
            line << DIGITS[byte >> 4] << DIGITS[byte & 0x0F];
        }
        text += line.str() + "\n";
    }
    return text;
}

bool PersValueFile::write(const std::string& path, const Values& values)
{
    // Truncating replaces the whole content, so callers must pass the complete map and not just
    // the changed entry.
    orv::common::utils::FileFactory file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.getStream())
    {
        return false;
    }
    file.getStream() << format(values);
    // The sync is attempted only if the text went into the stream without error; true needs both
    // to succeed.
    return file.getStream().good() && file.flushAndSync(false);
}

} // namespace orv::sim::persmaster
