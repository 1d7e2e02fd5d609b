#ifndef ORV_COMMON_ERRORS_TIMEOUTEXCEPTION_H
#define ORV_COMMON_ERRORS_TIMEOUTEXCEPTION_H

#include "platform/common/errors/BaseException.h"

namespace orv::common::errors
{

// Raised when a timed wait on a selection key runs out.
class TimeoutException : public orv::common::errors::BaseException
{
public:
    explicit TimeoutException(const std::string& message, const BaseException* pCause = nullptr,
                              orv::common::types::Boolean flag = false);

    [[noreturn]] void raise() const override;
    BaseException* clone() const override;
};

} // namespace orv::common::errors

#endif
