/*
 * Splits ini text into sections, keys and comments and feeds them to a model. parseLine classifies
 * one line and notes where its marks stand; the getters then cut their parts out of that stored
 * line, so they must be called before the next parseLine. parseStream runs this over a stream,
 * gathers comment and blank lines into a block and passes the block on with the section or key
 * that follows.
 */
#include "foundation/ini/IniLineParser.h"

#include "foundation/TextUtils.h"
#include "foundation/ini/IniFile.h"
#include "foundation/ini/IniMap.h"
#include "platform/common/errors/IllFormedException.h"
#include "platform/common/utils/StringUtils.h"

#include <cstdint>
#include <fstream>
#include <istream>

namespace orv::common::ini
{

namespace text = orv::velmora::system::swdownload::utils;

IniLineParser::IniLineParser(const IniSyntax& syntax)
    : m_Syntax(syntax), m_CommentPos(std::string::npos), m_OpenerPos(std::string::npos),
      m_CloserPos(std::string::npos), m_SeparatorPos(std::string::npos)
{
}

std::string IniLineParser::lineEndsAndBlanks() const
{
    return m_Syntax.getBlanks() + m_Syntax.getLineEnd();
}

int IniLineParser::parseLine(std::string& line)
{
    utils::trimLeft(line, m_Syntax.getBlanks());
    m_Line = line;
    m_CommentPos = std::string::npos;
    m_OpenerPos = std::string::npos;
    m_CloserPos = std::string::npos;
    m_SeparatorPos = std::string::npos;

    m_CommentPos = m_Line.find(m_Syntax.getCommentChar());
    if (m_CommentPos == 0)
    {
        return COMMENT_LINE;
    }
    // A line of nothing but blanks and line-end characters counts as a comment, which keeps blank
    // lines in the comment block.
    std::string stripped(m_Line);
    text::trimRight(stripped, lineEndsAndBlanks());
    utils::trimLeft(stripped, lineEndsAndBlanks());
    if (stripped.empty())
    {
        return COMMENT_LINE;
    }

    m_OpenerPos = m_Line.find(m_Syntax.getSectionOpener());
    if (m_OpenerPos == 0)
    {
        m_CloserPos = m_Line.find(m_Syntax.getSectionCloser());
        if (m_CloserPos == std::string::npos)
        {
            return ILL_FORMED_LINE;
        }
        // In "[a#b] # c" the first '#' is at 2 and the closer at 4; the search from 4 finds the
        // comment at 6.
        if (m_CloserPos > m_CommentPos)
        {
            // A '#' inside the brackets belongs to the name.
            m_CommentPos = m_Line.find(m_Syntax.getCommentChar(), m_CloserPos);
        }
        return SECTION_LINE;
    }

    // The first separator counts: with '=', the line "a=b=c" has the key "a" and the value "b=c".
    m_SeparatorPos = m_Line.find(m_Syntax.getSeparator());
    // A separator behind the comment character is comment text: "a # b=1" has '#' at 2 and '=' at
    // 5 and is ill-formed.
    if (m_SeparatorPos == std::string::npos || m_SeparatorPos > m_CommentPos)
    {
        return ILL_FORMED_LINE;
    }
    return KEY_LINE;
}

std::string IniLineParser::getSectionName() const
{
    if (m_CloserPos == std::string::npos || m_CloserPos == 0)
    {
        return std::string();
    }
    return m_Line.substr(1, m_CloserPos - 1);
}

std::string IniLineParser::getKey() const
{
    std::string key = m_Line.substr(0, m_SeparatorPos);
    text::trimRight(key, lineEndsAndBlanks());
    return key;
}

std::string IniLineParser::getValue() const
{
    if (m_SeparatorPos == std::string::npos)
    {
        return std::string();
    }
    const size_t start = m_SeparatorPos + 1;
    const size_t end = m_CommentPos == std::string::npos ? m_Line.size() : m_CommentPos;
    // For "a=" start and end are both 2, which gives an empty value and not an error.
    std::string value = start < end ? m_Line.substr(start, end - start) : std::string();
    text::trim(value, lineEndsAndBlanks());
    return value;
}

std::string IniLineParser::getComment() const
{
    if (m_CommentPos == std::string::npos)
    {
        return std::string();
    }
    return m_Line.substr(m_CommentPos);
}

char IniLineParser::getLineDelimiter() const
{
    return m_Syntax.getLineDelimiter();
}

// A model needs clear, addSection, addKey and setTrailingComment; the parse overloads below supply
// the two kinds.
template <typename Model> void IniLineParser::parseStream(std::istream& in, Model& model)
{
    model.clear();
    std::string sectionName;
    std::string commentBlock;
    std::string line;
    uint64_t lineNumber = 0;
    const char delimiter = getLineDelimiter();
    while (std::getline(in, line, delimiter))
    {
        ++lineNumber;
        // parseLine strips the leading blanks of its argument; the copy leaves the line whole for
        // the comment block.
        std::string stripped(line);
        switch (parseLine(stripped))
        {
        case SECTION_LINE:
            sectionName = getSectionName();
            model.addSection(sectionName, commentBlock);
            commentBlock.clear();
            break;
        case KEY_LINE:
            model.addKey(sectionName, getKey(), getValue(), commentBlock, getComment());
            commentBlock.clear();
            break;
        case COMMENT_LINE:
            commentBlock += line;
            commentBlock += '\n';
            break;
        default:
            // Emptied before the throw, so that no caller goes on with half a file.
            model.clear();
            throw IllFormedException("Syntax error in line: " + std::to_string(lineNumber));
        }
    }
    // What is left in the block stood after the last section or key and has no line to belong to.
    model.setTrailingComment(commentBlock);
}

void IniLineParser::parse(std::istream& in, IniFile& model)
{
    parseStream(in, model);
}

void IniLineParser::parse(std::istream& in, IniMap& model)
{
    parseStream(in, model);
}

void IniLineParser::parse(const std::string& path, IniFile& model)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    parseStream(in, model);
}

void IniLineParser::parse(const std::string& path, IniMap& model)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    parseStream(in, model);
}

} // namespace orv::common::ini
