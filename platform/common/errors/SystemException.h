/*
 * Declares an exception with the family's common constructor and the two overrides that make it a
 * concrete class.
 */
#ifndef ORV_COMMON_ERRORS_SYSTEMEXCEPTION_H
#define ORV_COMMON_ERRORS_SYSTEMEXCEPTION_H

#include "platform/common/errors/BaseException.h"

namespace orv::common::errors
{

class SystemException : public orv::common::errors::BaseException
{
public:
    // A given pCause is cloned, so it need only live for the call.
    explicit SystemException(const std::string& message, const BaseException* pCause = nullptr,
                             orv::common::types::Boolean flag = false);

    [[noreturn]] void raise() const override;
    BaseException* clone() const override;
};

} // namespace orv::common::errors

#endif
