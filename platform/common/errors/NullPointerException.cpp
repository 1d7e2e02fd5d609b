/*
 * Ties the generic raise and clone operations to this exception type; message, causes and flag are
 * handled by the base.
 */
#include "platform/common/errors/NullPointerException.h"

namespace orv::common::errors
{

NullPointerException::NullPointerException(const std::string& message, const BaseException* pCause,
                                           orv::common::types::Boolean flag)
    : BaseException(message, pCause, flag)
{
}

void NullPointerException::raise() const
{
    // A plain throw through a base reference could not name this type.
    throw NullPointerException(*this);
}

orv::common::errors::BaseException* NullPointerException::clone() const
{
    return new NullPointerException(*this);
}

} // namespace orv::common::errors
