/*
 * Formats sections, keys and comments as ini text and streams them into the file factory, refusing
 * names and values that would not read back. The calls run open, then writeSection followed by the
 * keys of that section, then close. After open the current section is the empty name, so keys
 * without a section line can be written first, under that name.
 */
#include "foundation/ini/IniWriter.h"

#include "foundation/TextUtils.h"
#include "platform/common/errors/FatalError.h"
#include "platform/common/errors/InvalidArgumentException.h"

#include <sstream>

namespace orv::common::ini
{

namespace text = orv::velmora::system::swdownload::utils;

IniWriter::IniWriter(const std::string& path, const IniSyntax& syntax)
    : m_Path(path), m_Committed(false), m_Syntax(syntax)
{
}

IniWriter::~IniWriter()
{
    // Also reached when an exception from a refused name unwinds the writer, so unfinished output
    // is dropped.
    m_FileFactory.discard();
}

void IniWriter::open()
{
    // Binary mode keeps the stream from translating line ends; in text mode on Windows the "\r\n"
    // would come out as "\r\r\n".
    m_FileFactory.open(m_Path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    m_CurrentSection.clear();
    m_Committed = false;
}

void IniWriter::checkSectionName(const std::string& name) const
{
    if (name.find(m_Syntax.getSectionCloser()) != std::string::npos ||
        name.find(m_Syntax.getLineDelimiter()) != std::string::npos)
    {
        throw errors::InvalidArgumentException("Section name cannot be written: " + name);
    }
}

void IniWriter::checkKeyAndValue(const std::string& key, const std::string& value) const
{
    // The reader trims blanks in front of a line, blanks and line ends around a value and
    // after a key, and ends a value at the comment mark.
    const std::string& blanks = m_Syntax.getBlanks();
    const std::string trimmed = blanks + m_Syntax.getLineEnd();
    // An empty text passes. With the default syntax "a b" passes too, while "a#b" and "a " are
    // refused.
    const auto readsBack = [&](const std::string& text, const std::string& front)
    {
        return text.find(m_Syntax.getLineDelimiter()) == std::string::npos &&
               text.find(m_Syntax.getCommentChar()) == std::string::npos &&
               (text.empty() || (front.find(text.front()) == std::string::npos &&
                                 trimmed.find(text.back()) == std::string::npos));
    };
    if (!readsBack(key, blanks) || key.find(m_Syntax.getSeparator()) != std::string::npos ||
        (!key.empty() && key.front() == m_Syntax.getSectionOpener()))
    {
        throw errors::InvalidArgumentException("Key cannot be written: " + key);
    }
    if (!readsBack(value, trimmed))
    {
        throw errors::InvalidArgumentException("Value of key " + key + " cannot be written: " + value);
    }
}

void IniWriter::writeSection(const std::string& name, const std::string& comment)
{
    checkSectionName(name);
    m_CurrentSection = name;
    m_FileFactory.getStream() << formatComment(comment) << m_Syntax.getSectionOpener() << name
                              << m_Syntax.getSectionCloser() << m_Syntax.getLineEnd();
}

void IniWriter::writeKey(const std::string& section, const std::string& key, const std::string& value,
                         const std::string& comment, const std::string& lineComment)
{
    if (section != m_CurrentSection)
    {
        throw errors::FatalError("m_CurrentSection == section");
    }
    // Checked before anything is streamed, so a refused key leaves no partial line or comment
    // behind.
    checkKeyAndValue(key, value);
    std::string line = formatComment(comment) + key + m_Syntax.getSeparatorText() + value;
    const std::string formattedLineComment = formatComment(lineComment);
    // A formatted comment already ends its line. Key "a", value "1" and line comment " x" give "a
    // = 1 #x" and one line end.
    line += formattedLineComment.empty() ? m_Syntax.getLineEnd() : formattedLineComment;
    m_FileFactory.getStream() << line;
}

void IniWriter::close(const std::string& trailingComment)
{
    m_FileFactory.getStream() << formatComment(trailingComment);
    m_Committed = m_FileFactory.close();
}

std::string IniWriter::formatComment(const std::string& comment) const
{
    std::string trimmed(comment);
    text::trim(trimmed, m_Syntax.getBlanks());
    if (trimmed.empty())
    {
        return std::string();
    }
    std::string result;
    // Reads the untrimmed comment, so the indentation of its lines survives; the trimmed copy only
    // served the test for blanks.
    std::istringstream lines(comment);
    std::string line;
    while (std::getline(lines, line, m_Syntax.getLineDelimiter()))
    {
        text::trimRight(line, m_Syntax.getLineEnd());
        const size_t first = line.find_first_not_of(m_Syntax.getBlanks());
        // The mark goes in front of the first non-blank character, and a blank line inside the
        // comment stays without one.
        if (first != std::string::npos && line[first] != m_Syntax.getCommentChar())
        {
            line.insert(first, 1, m_Syntax.getCommentChar());
        }
        result += line;
        result += m_Syntax.getLineEnd();
    }
    return result;
}

} // namespace orv::common::ini
