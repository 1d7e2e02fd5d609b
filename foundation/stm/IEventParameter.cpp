/*
 * Supplies the base destructor and a default clone that creates no object.
 */
#include "foundation/stm/IEventParameter.h"

namespace orv::common::stm
{

IEventParameter::~IEventParameter() = default;

IEventParameter* IEventParameter::clone() const
{
    return nullptr;
}

} // namespace orv::common::stm
