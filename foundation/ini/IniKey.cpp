/*
 * Stores a key and its value, and allocates a comment record only when one of the two comments is
 * not empty.
 */
#include "foundation/ini/IniKey.h"

namespace orv::common::ini
{

IniKey::IniKey(const std::string& name, const std::string& value, const std::string& comment,
               const std::string& lineComment)
    : m_Name(name), m_Value(value),
      m_pComments(comment.empty() && lineComment.empty() ? nullptr
                                                         : std::make_shared<const Comments>(Comments{comment, lineComment}))
{
}

namespace
{
// The getters return references, so the answer for no comment must outlive the call.
const std::string NO_COMMENT;
}

const std::string& IniKey::getComment() const
{
    return m_pComments ? m_pComments->m_Before : NO_COMMENT;
}

const std::string& IniKey::getLineComment() const
{
    return m_pComments ? m_pComments->m_Line : NO_COMMENT;
}

} // namespace orv::common::ini
