#ifndef FOUNDATION_INI_INIKEY_H
#define FOUNDATION_INI_INIKEY_H

#include <memory>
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
    const std::string& getComment() const;
    // The comment at the end of the key line, '#' included, or empty.
    const std::string& getLineComment() const;

    void setValue(const std::string& value) { m_Value = value; }

private:
    struct Comments
    {
        std::string m_Before;
        std::string m_Line;
    };

    std::string m_Name;
    std::string m_Value;
    // Most keys have no comment: theirs take no memory. A description brings a key per block of
    // each file it lists, and all of them are held while it is read.
    std::shared_ptr<const Comments> m_pComments;
};

} // namespace orv::common::ini

#endif
