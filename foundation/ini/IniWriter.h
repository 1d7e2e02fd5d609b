#ifndef FOUNDATION_INI_INIWRITER_H
#define FOUNDATION_INI_INIWRITER_H

#include "foundation/FileFactory.h"
#include "foundation/ini/IniSyntax.h"

#include <string>

namespace orv::common::ini
{

// Writes an ini file section by section through the shadow-file writer, with CR LF line
// ends and " = " between key and value. Only close commits: a writer destroyed while its
// file is open (after a refused name, say) leaves the old file as it was.
class IniWriter
{
public:
    IniWriter(const std::string& path, const IniSyntax& syntax);
    ~IniWriter();
    IniWriter(const IniWriter&) = delete;
    IniWriter& operator=(const IniWriter&) = delete;

    void open();
    // Throws InvalidArgumentException for a name that would not read back the same.
    void writeSection(const std::string& name, const std::string& comment);
    // The section must be the one of the last writeSection (FatalError otherwise).
    void writeKey(const std::string& section, const std::string& key, const std::string& value,
                  const std::string& comment, const std::string& lineComment);
    void close(const std::string& trailingComment);
    // Whether the last close committed the whole file to the target.
    bool isCommitted() const { return m_Committed; }

    // The comment with '#' before every line that lacks one and CR LF after each line;
    // empty when it holds nothing but blanks.
    std::string formatComment(const std::string& comment) const;

    // Throw InvalidArgumentException for names and values that would not read back the
    // same: a section name holding the closer or a line end; a key or value holding a line
    // end or the comment mark; a value with a blank or line-end character at either end; a
    // key starting with a blank or the section opener, ending with a blank or line-end
    // character, or holding the separator.
    void checkSectionName(const std::string& name) const;
    void checkKeyAndValue(const std::string& key, const std::string& value) const;

private:
    std::string m_Path;
    std::string m_CurrentSection;
    bool m_Committed;
    utils::FileFactory m_FileFactory;
    IniSyntax m_Syntax;
};

} // namespace orv::common::ini

#endif
