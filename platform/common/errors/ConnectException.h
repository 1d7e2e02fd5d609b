/*
 * Declares an exception that adds no data to BaseException, only a type of its own for handlers to
 * select.
 */
#ifndef ORV_COMMON_ERRORS_CONNECTEXCEPTION_H
#define ORV_COMMON_ERRORS_CONNECTEXCEPTION_H

#include "platform/common/errors/BaseException.h"

namespace orv::common::errors
{

class ConnectException : public orv::common::errors::BaseException
{
public:
    // A message is enough; without pCause the cause list starts empty.
    explicit ConnectException(const std::string& message, const BaseException* pCause = nullptr,
                              orv::common::types::Boolean flag = false);

    [[noreturn]] void raise() const override;
    BaseException* clone() const override;
};

} // namespace orv::common::errors

#endif
