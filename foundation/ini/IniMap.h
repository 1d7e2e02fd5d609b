#ifndef FOUNDATION_INI_INIMAP_H
#define FOUNDATION_INI_INIMAP_H

#include "foundation/ini/CaseStringLess.h"
#include "foundation/ini/IniTypedLookup.h"

#include <map>
#include <string>

namespace orv::common::ini
{

// The keys of one section of an IniMap, ordered like the map that holds it.
typedef std::map<std::string, std::string, CaseStringLess> IniMapSection;

// The lookup ini model: sections and keys in sorted maps; comments are dropped.
class IniMap : public IniTypedLookup<IniMap>
{
public:
    typedef std::map<std::string, IniMapSection, CaseStringLess> Sections;
    typedef Sections::iterator iterator;
    typedef Sections::const_iterator const_iterator;

    // Reads the file at once when the path is not empty.
    IniMap(const std::string& path, bool caseSensitive);

    void read(const std::string& path);
    void clear();
    bool hasSections() const { return !m_Sections.empty(); }
    bool isCaseSensitive() const { return m_CaseSensitive; }

    iterator begin() { return m_Sections.begin(); }
    iterator end() { return m_Sections.end(); }
    const_iterator begin() const { return m_Sections.begin(); }
    const_iterator end() const { return m_Sections.end(); }

    iterator findSection(const std::string& name) { return m_Sections.find(name); }
    const_iterator findSection(const std::string& name) const { return m_Sections.find(name); }
    // The section of that name; an empty one is inserted when there is none.
    IniMapSection& getSection(const std::string& name);
    // The comment arguments are ignored: this flavour keeps no comments.
    void addSection(const std::string& name, const std::string& comment);
    void addKey(const std::string& section, const std::string& key, const std::string& value,
                const std::string& comment, const std::string& lineComment);
    void removeSection(const std::string& name);
    void removeKey(const std::string& section, const std::string& key);

    void setTrailingComment(const std::string&) {}
    const std::string& getPath() const { return m_Path; }

    // Looks up "section.key" ("key" alone: the section with the empty name).
    bool getString(const std::string& name, std::string& value) const;

private:
    Sections m_Sections;
    std::string m_Path;
    bool m_CaseSensitive;
};

} // namespace orv::common::ini

#endif
