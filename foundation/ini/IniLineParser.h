#ifndef FOUNDATION_INI_INILINEPARSER_H
#define FOUNDATION_INI_INILINEPARSER_H

#include "foundation/ini/IniSyntax.h"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace orv::common::ini
{

class IniFile;
class IniMap;

// Classifies and dissects one ini line; reads whole files into either model.
class IniLineParser
{
public:
    // Line kinds returned by parseLine; the release-description reader switches on these numbers.
    static const int SECTION_LINE = 0;
    static const int KEY_LINE = 1;
    static const int COMMENT_LINE = 2;
    static const int ILL_FORMED_LINE = 3;

    explicit IniLineParser(const IniSyntax& syntax);

    // Strips the leading blanks from the caller's line, makes it the current line and
    // returns its kind. Never throws.
    int parseLine(std::string& line);

    std::string getSectionName() const;
    std::string getKey() const;
    std::string getValue() const;
    std::string getComment() const;
    char getLineDelimiter() const;

    // Reads a whole file; a file that cannot be opened reads as empty. An ill-formed line
    // clears the model and throws IllFormedException; a repeated name throws
    // InvalidArgumentException and keeps what was read before it.
    void parse(const std::string& path, IniFile& model);
    void parse(const std::string& path, IniMap& model);
    void parse(std::istream& in, IniFile& model);
    void parse(std::istream& in, IniMap& model);

private:
    template <typename Model> void parseStream(std::istream& in, Model& model);

    std::string lineEndsAndBlanks() const;

    IniSyntax m_Syntax;
    std::string m_Line;
    // Positions in m_Line; npos (greater than every real position) when absent.
    size_t m_CommentPos;
    size_t m_OpenerPos;
    size_t m_CloserPos;
    size_t m_SeparatorPos;
};

} // namespace orv::common::ini

#endif
