/*
 * Stores the message, the flag and the causes that the concrete exceptions pass up.
 */
#include "platform/common/errors/BaseException.h"

namespace orv::common::errors
{

BaseException::BaseException(const std::string& message, const BaseException* pCause, types::Boolean flag)
    : m_Message(message), m_Flag(flag)
{
    if (pCause != nullptr)
    {
        addCause(*pCause);
    }
}

BaseException::~BaseException() = default;

const char* BaseException::what() const noexcept
{
    return m_Message.c_str();
}

void BaseException::addCause(const BaseException& cause)
{
    // Cloned because the caller's cause may die before this exception does; clone() also keeps its
    // concrete type.
    m_Causes.push_back(types::SmartPtr<BaseException>(cause.clone()));
}

} // namespace orv::common::errors
