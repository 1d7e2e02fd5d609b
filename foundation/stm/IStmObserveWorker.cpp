/*
 * Defines the observer interface's destructor; machines never delete their observers.
 */
#include "foundation/stm/IStmObserveWorker.h"

namespace orv::common::stm
{

IStmObserveWorker::~IStmObserveWorker() = default;

} // namespace orv::common::stm
