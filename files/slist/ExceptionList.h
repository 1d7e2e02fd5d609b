#ifndef KARVEX_FILES_SLIST_EXCEPTIONLIST_H
#define KARVEX_FILES_SLIST_EXCEPTIONLIST_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::fenu::data
{

/**
 * The signed exception list: units (by their 23-character pelix string, "?" a wildcard) or
 * ranges of units for which the signature check of the release description may be skipped.
 * Read and checked on construction, immutable afterwards and safe to share between threads.
 */
class ExceptionList
{
public:
    /// Throws MalformedException for a missing, unreadable or malformed file.
    explicit ExceptionList(const std::string& path);
    virtual ~ExceptionList();

    /// Where the unit keeps its list.
    static std::string getInstalledPath();

    /// True when the list's RSA signature (SHA-1, PKCS#1 v1.5) verifies with the key; any
    /// crypto failure is false.
    bool verifySignature(const std::vector<std::uint8_t>& exponent,
                         const std::vector<std::uint8_t>& modulus) const;
    bool coversPelixString(const std::string& pelixString) const;
    bool isSkipSignatureCheck() const { return m_SkipSignatureCheck; }
    std::vector<std::string> getDestinations() const { return m_Destinations; }
    std::string dump() const;

private:
    std::vector<std::string> m_PelixStrings;
    std::vector<std::pair<std::string, std::string>> m_PelixRanges;
    std::vector<std::string> m_Destinations;
    bool m_SkipSignatureCheck;
    std::vector<std::uint8_t> m_Payload;
    std::vector<std::uint8_t> m_Signature;
};

} // namespace orv::velmora::system::fenu::data

#endif
