/*
 * Declares an exception that differs from its siblings by type alone, so it is caught by that type
 * or as BaseException.
 */
#ifndef ORV_COMMON_ERRORS_FATALERROR_H
#define ORV_COMMON_ERRORS_FATALERROR_H

#include "platform/common/errors/BaseException.h"

namespace orv::common::errors
{

class FatalError : public orv::common::errors::BaseException
{
public:
    explicit FatalError(const std::string& message, const BaseException* pCause = nullptr,
                        orv::common::types::Boolean flag = false);

    // Does not return, so code after a call is unreachable.
    [[noreturn]] void raise() const override;
    BaseException* clone() const override;
};

} // namespace orv::common::errors

#endif
