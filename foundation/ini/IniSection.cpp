/*
 * Keeps the keys of a section in a vector, in the order they were added, beside a map from key
 * name to vector position. Lookups go through the map, whose comparison follows the section's case
 * flag, while iteration runs over the vector. Each change has to leave both in step.
 */
#include "foundation/ini/IniSection.h"

#include "platform/common/errors/InvalidArgumentException.h"

namespace orv::common::ini
{

IniSection::IniSection(const std::string& name, const std::string& comment, bool caseSensitive)
    : m_Comment(comment), m_Name(name), m_CaseSensitive(caseSensitive),
      m_KeyIndex(CaseStringLess(caseSensitive))
{
}

IniSection::iterator IniSection::findKey(const std::string& name)
{
    const auto found = m_KeyIndex.find(name);
    return found == m_KeyIndex.end() ? m_Keys.end() : m_Keys.begin() + found->second;
}

IniSection::const_iterator IniSection::findKey(const std::string& name) const
{
    const auto found = m_KeyIndex.find(name);
    return found == m_KeyIndex.end() ? m_Keys.end() : m_Keys.begin() + found->second;
}

void IniSection::addKey(const IniKey& key)
{
    if (m_KeyIndex.count(key.getName()) != 0)
    {
        throw errors::InvalidArgumentException("Key " + key.getName() + " already exists.");
    }
    m_Keys.push_back(key);
    m_KeyIndex.emplace(key.getName(), m_Keys.size() - 1);
}

IniKey& IniSection::getKey(const std::string& name)
{
    const auto found = m_KeyIndex.find(name);
    if (found != m_KeyIndex.end())
    {
        return m_Keys[found->second];
    }
    // The name is known to be absent here, so addKey cannot throw for it and the new key is the
    // last one.
    addKey(IniKey(name, "", "", ""));
    return m_Keys.back();
}

void IniSection::removeKey(const std::string& name)
{
    const auto found = m_KeyIndex.find(name);
    if (found == m_KeyIndex.end())
    {
        return;
    }
    m_Keys.erase(m_Keys.begin() + found->second);
    // Erasing moves the later keys down: with position 1 of three removed, the key at 2 now sits
    // at 1.
    rebuildIndex();
}

void IniSection::rebuildIndex()
{
    m_KeyIndex.clear();
    for (size_t i = 0; i < m_Keys.size(); ++i)
    {
        m_KeyIndex.emplace(m_Keys[i].getName(), i);
    }
}

} // namespace orv::common::ini
