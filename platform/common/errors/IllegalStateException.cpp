/*
 * Forwards construction to BaseException and gives the two virtual copies, one thrown and one on
 * the heap, their concrete type.
 */
#include "platform/common/errors/IllegalStateException.h"

namespace orv::common::errors
{

IllegalStateException::IllegalStateException(const std::string& message, const BaseException* pCause,
                                             orv::common::types::Boolean flag)
    : BaseException(message, pCause, flag)
{
}

void IllegalStateException::raise() const
{
    // Throws a copy, so the object raised from may be destroyed during unwinding.
    throw IllegalStateException(*this);
}

orv::common::errors::BaseException* IllegalStateException::clone() const
{
    return new IllegalStateException(*this);
}

} // namespace orv::common::errors
