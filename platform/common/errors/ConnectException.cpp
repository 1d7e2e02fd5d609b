/*
 * Supplies the copying and throwing that need the concrete type; the state stays in BaseException.
 */
#include "platform/common/errors/ConnectException.h"

namespace orv::common::errors
{

ConnectException::ConnectException(const std::string& message, const BaseException* pCause,
                                   orv::common::types::Boolean flag)
    : BaseException(message, pCause, flag)
{
}

void ConnectException::raise() const
{
    // Naming the type here lets a ConnectException handler match even when raise() was called
    // through a base reference.
    throw ConnectException(*this);
}

orv::common::errors::BaseException* ConnectException::clone() const
{
    return new ConnectException(*this);
}

} // namespace orv::common::errors
