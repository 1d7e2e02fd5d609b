#ifndef KARVEX_FOUNDATION_STM_IEVENTPARAMETER_H
#define KARVEX_FOUNDATION_STM_IEVENTPARAMETER_H

#include "platform/common/props/Cloneable.h"

namespace orv::common::stm
{

// Base of event parameters. The engine neither copies nor deletes them: whoever calls
// fireEvent, start or callStateAction owns the parameter; null is a valid parameter.
class IEventParameter : public props::Cloneable<IEventParameter>
{
public:
    ~IEventParameter() override;
    // No parameter class is copied through this; it yields null.
    IEventParameter* clone() const override;
};

} // namespace orv::common::stm

#endif
