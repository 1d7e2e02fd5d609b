#ifndef FOUNDATION_INI_INIKEY_H
#define FOUNDATION_INI_INIKEY_H

#include <string>

namespace orv::common::ini
{

// One key line of an ordered ini model with the comments that belong to it.
class IniKey
{
public:
    IniKey(const std::string& name, const std::string& value, const std::string& comment,
           const std::string& lineComment);

    const std::string& getName() const { return m_Name; }
    const std::string& getValue() const { return m_Value; }
    // The comment block that stood before the key line.
    const std::string& getComment() const { return m_Comment; }
    // The comment at the end of the key line, '#' included, or empty.
    const std::string& getLineComment() const { return m_LineComment; }

    void setValue(const std::string& value) { m_Value = value; }

private:
    std::string m_Name;
    std::string m_Value;
    std::string m_Comment;
    std::string m_LineComment;
};

} // namespace orv::common::ini

#endif
