#include "foundation/ini/IniKey.h"

namespace orv::common::ini
{

IniKey::IniKey(const std::string& name, const std::string& value, const std::string& comment,
               const std::string& lineComment)
    : m_Name(name), m_Value(value), m_Comment(comment), m_LineComment(lineComment)
{
}

} // namespace orv::common::ini
