/*
 * Defines the destructor that lets a machine be deleted through its interface.
 */
#include "foundation/stm/IStateMachine.h"

namespace orv::common::stm
{

IStateMachine::~IStateMachine() = default;

} // namespace orv::common::stm
