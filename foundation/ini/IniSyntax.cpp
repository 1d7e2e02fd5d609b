/*
 * Holds the characters of the ini syntax and derives from them the character that ends a line and
 * the text between key and value.
 */
#include "foundation/ini/IniSyntax.h"

namespace orv::common::ini
{

IniSyntax::IniSyntax() : IniSyntax('#', "\r\n", '"', " \t", '=', '[', ']') {}

IniSyntax::IniSyntax(char commentChar, const std::string& lineEnd, char quoteChar, const std::string& blanks,
                     char separator, char sectionOpener, char sectionCloser)
    : m_LineEnd(lineEnd), m_Blanks(blanks), m_SectionOpener(sectionOpener), m_SectionCloser(sectionCloser),
      m_CommentChar(commentChar), m_Separator(separator), m_QuoteChar(quoteChar)
{
}

char IniSyntax::getLineDelimiter() const
{
    // With CR LF this is '\n', so a line split there can still carry the '\r'.
    return m_LineEnd.empty() ? '\n' : m_LineEnd.back();
}

std::string IniSyntax::getSeparatorText() const
{
    if (m_Blanks.find(' ') != std::string::npos)
    {
        return std::string(" ") + m_Separator + " ";
    }
    return std::string(1, m_Separator);
}

} // namespace orv::common::ini
