#ifndef FOUNDATION_INI_INIFILE_H
#define FOUNDATION_INI_INIFILE_H

#include "foundation/ini/CaseStringLess.h"
#include "foundation/ini/IniSection.h"
#include "foundation/ini/IniTypedLookup.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace orv::common::ini
{

class IniWriter;

// The ordered ini model: sections and keys in file order with their comments; the flavour
// that is written back to disk.
class IniFile : public IniTypedLookup<IniFile>
{
public:
    typedef std::vector<IniSection>::iterator iterator;
    typedef std::vector<IniSection>::const_iterator const_iterator;

    // Reads the file at once when the path is not empty.
    IniFile(const std::string& path, bool caseSensitive);

    // A file that cannot be opened reads as empty; the parser's exceptions pass.
    void read(const std::string& path);
    // Refuses a model that would not read back the same before the target is touched.
    void write(IniWriter& writer) const;
    // Throws what write would throw for a name or value the writer's syntax cannot hold;
    // touches no file.
    void checkWritable(const IniWriter& writer) const;

    void clear();
    bool hasSections() const { return !m_Sections.empty(); }
    bool isCaseSensitive() const { return m_CaseSensitive; }

    iterator begin() { return m_Sections.begin(); }
    iterator end() { return m_Sections.end(); }
    const_iterator begin() const { return m_Sections.begin(); }
    const_iterator end() const { return m_Sections.end(); }

    iterator findSection(const std::string& name);
    const_iterator findSection(const std::string& name) const;
    // The section of that name; an empty one is appended when there is none.
    IniSection& getSection(const std::string& name);
    // Throw InvalidArgumentException for a name that is already there.
    void addSection(const std::string& name, const std::string& comment);
    void addKey(const std::string& section, const std::string& key, const std::string& value,
                const std::string& comment, const std::string& lineComment);
    void removeSection(const std::string& name);
    void removeKey(const std::string& section, const std::string& key);

    void setTrailingComment(const std::string& comment) { m_TrailingComment = comment; }
    const std::string& getTrailingComment() const { return m_TrailingComment; }
    const std::string& getPath() const { return m_Path; }

    // Looks up "section.key" ("key" alone: the section with the empty name).
    bool getString(const std::string& name, std::string& value) const;

private:
    void rebuildIndex();

    std::vector<IniSection> m_Sections;
    std::string m_TrailingComment;
    std::string m_Path;
    bool m_CaseSensitive;
    // Section name to its position in m_Sections: files with thousands of sections stay fast.
    std::map<std::string, size_t, CaseStringLess> m_SectionIndex;
};

} // namespace orv::common::ini

#endif
