/*
 * Keeps an ini file as a map of sections, each a map from key to value, for lookups that need
 * neither comments nor file order. The parser drives it with the same calls as the ordered model,
 * clear first, and the comment arguments are dropped here.
 */
#include "foundation/ini/IniMap.h"

#include "foundation/ini/IniLineParser.h"
#include "foundation/ini/IniSyntax.h"
#include "platform/common/errors/InvalidArgumentException.h"

namespace orv::common::ini
{

IniMap::IniMap(const std::string& path, bool caseSensitive)
    : m_Sections(CaseStringLess(caseSensitive)), m_Path(path), m_CaseSensitive(caseSensitive)
{
    if (!path.empty())
    {
        read(path);
    }
}

void IniMap::read(const std::string& path)
{
    IniLineParser parser{IniSyntax()};
    parser.parse(path, *this);
    // The parser's clear empties the path, so it is set only now.
    m_Path = path;
}

void IniMap::clear()
{
    m_Sections.clear();
    m_Path.clear();
}

IniMapSection& IniMap::getSection(const std::string& name)
{
    iterator i = m_Sections.find(name);
    if (i == m_Sections.end())
    {
        // Each section gets the map's case flag, so that keys compare by the same rule as section
        // names.
        i = m_Sections.emplace(name, IniMapSection(CaseStringLess(m_CaseSensitive))).first;
    }
    return i->second;
}

void IniMap::addSection(const std::string& name, const std::string&)
{
    // emplace leaves a section that is already there untouched, so the keys read into it survive
    // the exception.
    if (!m_Sections.emplace(name, IniMapSection(CaseStringLess(m_CaseSensitive))).second)
    {
        throw errors::InvalidArgumentException("Section " + name + " already exists.");
    }
}

void IniMap::addKey(const std::string& section, const std::string& key, const std::string& value,
                    const std::string&, const std::string&)
{
    // getSection makes a missing section, as needed for keys above the first header.
    if (!getSection(section).emplace(key, value).second)
    {
        throw errors::InvalidArgumentException("Key " + key + " already exists.");
    }
}

void IniMap::removeSection(const std::string& name)
{
    m_Sections.erase(name);
}

void IniMap::removeKey(const std::string& section, const std::string& key)
{
    const iterator i = m_Sections.find(section);
    if (i != m_Sections.end())
    {
        // The section stays, even when its last key goes.
        i->second.erase(key);
    }
}

bool IniMap::getString(const std::string& name, std::string& value) const
{
    std::string sectionName;
    std::string keyName;
    splitDottedName(name, sectionName, keyName);
    const const_iterator section = m_Sections.find(sectionName);
    if (section == m_Sections.end())
    {
        return false;
    }
    const IniMapSection::const_iterator key = section->second.find(keyName);
    if (key == section->second.end())
    {
        return false;
    }
    value = key->second;
    return true;
}

} // namespace orv::common::ini
