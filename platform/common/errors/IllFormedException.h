#ifndef ORV_COMMON_INI_ILLFORMEDEXCEPTION_H
#define ORV_COMMON_INI_ILLFORMEDEXCEPTION_H

#include "platform/common/errors/BaseException.h"

namespace orv::common::ini
{

// Kept with the framework's exception family; it belongs to the ini namespace.
class IllFormedException : public orv::common::errors::BaseException
{
public:
    explicit IllFormedException(const std::string& message, const BaseException* pCause = nullptr,
                                orv::common::types::Boolean flag = false);

    [[noreturn]] void raise() const override;
    BaseException* clone() const override;
};

} // namespace orv::common::ini

#endif
