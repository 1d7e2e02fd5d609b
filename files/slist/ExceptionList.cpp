/*
 * Loads a signed exception list and answers whether a unit is covered by it. The constructor reads
 * the file once, has ExceptionListParser split it up, and keeps the entries together with the
 * signature and the exact bytes it covers. Construction checks the form only; whether the
 * signature matches a key is the separate question of verifySignature(), and the other queries do
 * not depend on its answer. Unit lookups rely on the fixed 23-character layout that the parser
 * guarantees.
 */
#include "files/slist/ExceptionList.h"

#include "files/crypto/CryptoLib.h"
#include "files/slist/ExceptionListParser.h"
#include "files/slist/MalformedException.h"
#include "state/api/ServicePaths.h"

#include <cstdio>
#include <exception>
#include <memory>

namespace orv::velmora::system::fenu::data
{

namespace
{

const char* const INSTALLED_PATH = "/orv/etc/slist/signed_exception_list.txt";
constexpr std::size_t PELIX_LENGTH = 23;
constexpr std::size_t READ_PIECE_SIZE = 1024;

// The whole file, read once: the signed payload is cut from the same bytes that were parsed,
// so the file cannot change between the two.
std::string readFile(const std::string& path)
{
    // Closes the file on every way out, including the throws below; for a null pointer the deleter
    // is not run.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
    {
        throw MalformedException("couldn't open file for reading");
    }
    std::string text;
    char piece[READ_PIECE_SIZE];
    std::size_t count = 0;
    while ((count = std::fread(piece, 1, sizeof(piece), file.get())) > 0)
    {
        text.append(piece, count);
    }
    // fread() returns 0 both at the end of the file and on an error, so a partly read file is told
    // apart only here.
    if (std::ferror(file.get()))
    {
        throw MalformedException("couldn't read file");
    }
    return text;
}

// Day and year exchanged, so that a byte-wise comparison orders by the prefix, then year,
// month, day and the serial digits.
std::string sortKey(std::string pelix)
{
    // "ABC-DEF31.12.0912345678" becomes "ABC-DEF09.12.3112345678". Positions up to 14 are
    // accessed, so the string must have its full length.
    std::swap(pelix[7], pelix[13]);
    std::swap(pelix[8], pelix[14]);
    return pelix;
}

// Both strings must have 23 characters: the parser ensures it for the pattern, coversPelixString()
// for the other.
bool matches(const std::string& pattern, const std::string& pelixString)
{
    for (std::size_t i = 0; i < PELIX_LENGTH; ++i)
    {
        if (pattern[i] != '?' && pattern[i] != pelixString[i])
        {
            return false;
        }
    }
    return true;
}

} // namespace

ExceptionList::ExceptionList(const std::string& path) : m_SkipSignatureCheck(false)
{
    const std::string text = readFile(path);
    ExceptionListContent content = ExceptionListParser::parse(text);
    m_PelixStrings = std::move(content.m_PelixStrings);
    m_PelixRanges = std::move(content.m_PelixRanges);
    m_Destinations = std::move(content.m_Destinations);
    m_SkipSignatureCheck = content.m_SkipSignatureCheck;
    m_Signature = std::move(content.m_Signature);
    // With the signature header at offset 300, bytes 0 to 299 are kept, including the line end
    // before the header.
    m_Payload.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(content.m_PayloadSize));
}

ExceptionList::~ExceptionList() = default;

std::string ExceptionList::getInstalledPath()
{
    return swdownload::api::getInternalPathPrefix() + INSTALLED_PATH;
}

bool ExceptionList::verifySignature(const std::vector<std::uint8_t>& exponent,
                                    const std::vector<std::uint8_t>& modulus) const
{
    try
    {
        return cryptolib::verifySignature(cryptolib::HASH_SHA1, cryptolib::ENCODING_PKCS1_V15, true,
                                          m_Payload, m_Signature, exponent, modulus, false);
    }
    catch (const std::exception&)
    {
        // A wrong key or a broken signature is an invalid list, not an error.
        return false;
    }
}

bool ExceptionList::coversPelixString(const std::string& pelixString) const
{
    // Has to come first, as matches() and sortKey() access fixed positions.
    if (pelixString.size() != PELIX_LENGTH)
    {
        return false;
    }
    for (const std::string& pattern : m_PelixStrings)
    {
        if (matches(pattern, pelixString))
        {
            return true;
        }
    }
    const std::string key = sortKey(pelixString);
    for (const auto& range : m_PelixRanges)
    {
        std::string low = sortKey(range.first);
        std::string high = sortKey(range.second);
        // The list may name the two ends of a range in either order.
        if (high < low)
        {
            std::swap(low, high);
        }
        // Both ends belong to the range. They share their first seven characters, so no unit with
        // a different prefix can sort between them. For 31.12.08 to 01.01.09 the keys hold
        // 08.12.31 and 09.01.01, which compare in calendar order.
        if (low <= key && key <= high)
        {
            return true;
        }
    }
    return false;
}

// Ranges appear as written in the list, not in sorted order; payload and signature are left out.
std::string ExceptionList::dump() const
{
    std::string text = "Pelix string(s):\n";
    for (const std::string& pelix : m_PelixStrings)
    {
        text += "  " + pelix + "\n";
    }
    text += "Pelix string range(s):\n";
    for (const auto& range : m_PelixRanges)
    {
        text += "  " + range.first + " => " + range.second + "\n";
    }
    text += "Skip signature check: \n";
    text += m_SkipSignatureCheck ? "  true\n" : "  false\n";
    text += "Destination(s):\n";
    for (const std::string& destination : m_Destinations)
    {
        text += "  " + destination + "\n";
    }
    return text;
}

} // namespace orv::velmora::system::fenu::data
