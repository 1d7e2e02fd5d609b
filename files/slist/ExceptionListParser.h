#ifndef KARVEX_FILES_SLIST_EXCEPTIONLISTPARSER_H
#define KARVEX_FILES_SLIST_EXCEPTIONLISTPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::fenu::data
{

/// What a signed exception list says, as read from its text.
struct ExceptionListContent
{
    std::vector<std::string> m_PelixStrings;
    std::vector<std::pair<std::string, std::string>> m_PelixRanges;
    std::vector<std::string> m_Destinations;
    bool m_SkipSignatureCheck = false;
    /// The signed bytes are the first m_PayloadSize bytes of the text.
    std::size_t m_PayloadSize = 0;
    std::vector<std::uint8_t> m_Signature;
};

/// Scanner and parser of the signed exception list. All parse state lives in one call.
class ExceptionListParser
{
public:
    ExceptionListParser() = delete;

    /// Throws MalformedException with the first error's text and line, "syntax error (line 7)".
    static ExceptionListContent parse(const std::string& text);
};

} // namespace orv::velmora::system::fenu::data

#endif
