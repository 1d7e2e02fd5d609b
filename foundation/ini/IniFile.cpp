/*
 * Holds an ini file as a vector of sections in file order, with an index beside it from section
 * name to position. The parser fills the model through clear, addSection, addKey and
 * setTrailingComment; write hands it to an IniWriter in the same order. Lookups by name go through
 * the index alone, so whatever adds, removes or moves sections must update it too.
 */
#include "foundation/ini/IniFile.h"

#include "foundation/ini/IniLineParser.h"
#include "foundation/ini/IniSyntax.h"
#include "foundation/ini/IniWriter.h"
#include "platform/common/errors/FatalError.h"
#include "platform/common/errors/InvalidArgumentException.h"

namespace orv::common::ini
{

IniFile::IniFile(const std::string& path, bool caseSensitive)
    : m_Path(path), m_CaseSensitive(caseSensitive), m_SectionIndex(CaseStringLess(caseSensitive))
{
    if (!path.empty())
    {
        read(path);
    }
}

void IniFile::read(const std::string& path)
{
    IniLineParser parser{IniSyntax()};
    parser.parse(path, *this);
    // addSection fits the section before the one it appends; the last section has none after it
    // and is fitted here.
    if (!m_Sections.empty())
    {
        m_Sections.back().fitKeys();
    }
    // Set after the parse, because the parser clears the model first and the path with it.
    m_Path = path;
}

void IniFile::checkWritable(const IniWriter& writer) const
{
    for (const IniSection& section : m_Sections)
    {
        writer.checkSectionName(section.getName());
        for (const IniKey& key : section)
        {
            writer.checkKeyAndValue(key.getName(), key.getValue());
        }
    }
}

void IniFile::write(IniWriter& writer) const
{
    checkWritable(writer);
    writer.open();
    for (const IniSection& section : m_Sections)
    {
        writer.writeSection(section.getName(), section.getComment());
        for (const IniKey& key : section)
        {
            writer.writeKey(section.getName(), key.getName(), key.getValue(), key.getComment(),
                            key.getLineComment());
        }
    }
    writer.close(m_TrailingComment);
}

void IniFile::clear()
{
    m_Sections.clear();
    m_SectionIndex.clear();
    m_TrailingComment.clear();
    m_Path.clear();
}

IniFile::iterator IniFile::findSection(const std::string& name)
{
    const auto found = m_SectionIndex.find(name);
    // Positions stay right when the vector reallocates, which stored iterators would not.
    return found == m_SectionIndex.end() ? m_Sections.end() : m_Sections.begin() + found->second;
}

IniFile::const_iterator IniFile::findSection(const std::string& name) const
{
    const auto found = m_SectionIndex.find(name);
    return found == m_SectionIndex.end() ? m_Sections.end() : m_Sections.begin() + found->second;
}

IniSection& IniFile::getSection(const std::string& name)
{
    iterator i = findSection(name);
    if (i == end())
    {
        // Reached by keys above the first section header: they come with an empty section name,
        // and the unnamed section is made for them.
        addSection(name, "");
        i = findSection(name);
        if (i == end())
        {
            throw errors::FatalError("i != end()");
        }
    }
    return *i;
}

void IniFile::addSection(const std::string& name, const std::string& comment)
{
    // The index compares by the case flag, so without case "Main" and "MAIN" are the same section.
    if (m_SectionIndex.count(name) != 0)
    {
        throw errors::InvalidArgumentException("Section " + name + " already exists.");
    }
    // A file brings its sections one after the other: the one before is whole.
    if (!m_Sections.empty())
    {
        m_Sections.back().fitKeys();
    }
    // Growth may move the sections: references and iterators taken before this call must not be
    // used after it.
    m_Sections.push_back(IniSection(name, comment, m_CaseSensitive));
    m_SectionIndex.emplace(name, m_Sections.size() - 1);
}

void IniFile::addKey(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& comment, const std::string& lineComment)
{
    getSection(section).addKey(IniKey(key, value, comment, lineComment));
}

void IniFile::removeSection(const std::string& name)
{
    const iterator i = findSection(name);
    if (i == end())
    {
        return;
    }
    // Later sections move down one place. With A, B, C, erasing A puts C at 1 while the index
    // still says 2, hence the rebuild.
    m_Sections.erase(i);
    rebuildIndex();
}

void IniFile::removeKey(const std::string& section, const std::string& key)
{
    const iterator i = findSection(section);
    if (i != end())
    {
        i->removeKey(key);
    }
}

bool IniFile::getString(const std::string& name, std::string& value) const
{
    std::string sectionName;
    std::string keyName;
    splitDottedName(name, sectionName, keyName);
    const const_iterator section = findSection(sectionName);
    if (section == end())
    {
        return false;
    }
    const IniSection::const_iterator key = section->findKey(keyName);
    if (key == section->end())
    {
        return false;
    }
    // Written only on a hit, so a caller's preset value survives a missing section or key.
    value = key->getValue();
    return true;
}

void IniFile::rebuildIndex()
{
    m_SectionIndex.clear();
    for (size_t i = 0; i < m_Sections.size(); ++i)
    {
        m_SectionIndex.emplace(m_Sections[i].getName(), i);
    }
}

} // namespace orv::common::ini
