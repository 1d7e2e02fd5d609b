/*
 * Gives the pure virtual IDataPool destructor the body every derived pool needs.
 */
#include "foundation/stm/IDataPool.h"

namespace orv::common::stm
{

IDataPool::~IDataPool() = default;

} // namespace orv::common::stm
