#ifndef FOUNDATION_INI_INISECTION_H
#define FOUNDATION_INI_INISECTION_H

#include "foundation/ini/CaseStringLess.h"
#include "foundation/ini/IniKey.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace orv::common::ini
{

// One section of an ordered ini model: its keys in file order.
class IniSection
{
public:
    typedef std::vector<IniKey>::iterator iterator;
    typedef std::vector<IniKey>::const_iterator const_iterator;

    IniSection(const std::string& name, const std::string& comment, bool caseSensitive);

    const std::string& getName() const { return m_Name; }
    // The comment block that stood before the section line.
    const std::string& getComment() const { return m_Comment; }
    bool isCaseSensitive() const { return m_CaseSensitive; }

    iterator begin() { return m_Keys.begin(); }
    iterator end() { return m_Keys.end(); }
    const_iterator begin() const { return m_Keys.begin(); }
    const_iterator end() const { return m_Keys.end(); }

    iterator findKey(const std::string& name);
    const_iterator findKey(const std::string& name) const;
    // Throws InvalidArgumentException when the section already holds a key of that name.
    void addKey(const IniKey& key);
    // The key of that name; a key with an empty value is appended when there is none.
    IniKey& getKey(const std::string& name);
    void removeKey(const std::string& name);
    // Gives back what the keys' storage holds beyond them, once no more are expected.
    void fitKeys() { m_Keys.shrink_to_fit(); }

private:
    void rebuildIndex();

    std::vector<IniKey> m_Keys;
    std::string m_Comment;
    std::string m_Name;
    bool m_CaseSensitive;
    // Key name to its position in m_Keys, so sections with many keys stay fast.
    std::map<std::string, size_t, CaseStringLess> m_KeyIndex;
};

} // namespace orv::common::ini

#endif
