#ifndef ORV_COMMON_ERRORS_BASEEXCEPTION_H
#define ORV_COMMON_ERRORS_BASEEXCEPTION_H

#include "platform/common/props/Cloneable.h"
#include "platform/common/types/Boolean.h"
#include "platform/common/types/SmartPtr.h"

#include <exception>
#include <list>
#include <string>

namespace orv::common::errors
{

/**
 * Root of the framework's exception family. what() is the message. Causes are shared
 * between copies (one atomic count per cause), so copies may die on different threads.
 * Concrete classes complete raise() (throw a copy as the concrete type) and clone().
 */
class BaseException : public std::exception, public props::Cloneable<BaseException>
{
public:
    using CauseList = std::list<types::SmartPtr<BaseException>>;

    /// pCause, when given, is cloned into the cause list; flag is kept for the caller.
    BaseException(const std::string& message, const BaseException* pCause, types::Boolean flag);
    BaseException(const BaseException& other) = default;
    ~BaseException() override;

    const char* what() const noexcept override;
    /// Throws a copy of this object as its concrete type; this object is left unchanged.
    [[noreturn]] virtual void raise() const = 0;

    const std::string& getMessage() const { return m_Message; }
    const CauseList& getCauses() const { return m_Causes; }
    void addCause(const BaseException& cause);
    bool getFlag() const { return m_Flag; }

private:
    std::string m_Message;
    CauseList m_Causes;
    types::Boolean m_Flag;
};

} // namespace orv::common::errors

#endif
