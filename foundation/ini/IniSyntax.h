#ifndef FOUNDATION_INI_INISYNTAX_H
#define FOUNDATION_INI_INISYNTAX_H

#include <string>

namespace orv::common::ini
{

// The characters of the ini syntax; parsers and writers keep a copy.
class IniSyntax
{
public:
    // The one syntax every file of the system uses: '#' comments, CR LF line ends,
    // blanks " \t", "key = value", "[section]".
    IniSyntax();
    IniSyntax(char commentChar, const std::string& lineEnd, char quoteChar, const std::string& blanks,
              char separator, char sectionOpener, char sectionCloser);

    char getCommentChar() const { return m_CommentChar; }
    const std::string& getLineEnd() const { return m_LineEnd; }
    char getQuoteChar() const { return m_QuoteChar; }
    const std::string& getBlanks() const { return m_Blanks; }
    char getSeparator() const { return m_Separator; }
    char getSectionOpener() const { return m_SectionOpener; }
    char getSectionCloser() const { return m_SectionCloser; }

    // The last line-end character; it ends a line when reading.
    char getLineDelimiter() const;
    // What stands between key and value when writing: " = " when the blanks hold a space.
    std::string getSeparatorText() const;

private:
    std::string m_LineEnd;
    std::string m_Blanks;
    char m_SectionOpener;
    char m_SectionCloser;
    char m_CommentChar;
    char m_Separator;
    // Kept with the syntax, but quotes in values are ordinary characters.
    char m_QuoteChar;
};

} // namespace orv::common::ini

#endif
