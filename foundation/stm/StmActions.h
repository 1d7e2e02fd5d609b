#ifndef KARVEX_FOUNDATION_STM_STMACTIONS_H
#define KARVEX_FOUNDATION_STM_STMACTIONS_H

#include "foundation/stm/StmTables.h"

namespace orv::common::stm
{

// The action of a transition that runs two: FIRST, then SECOND.
template <Action FIRST, Action SECOND> void bothActions(IDataPool* pDataPool, IEventParameter* pParameter)
{
    FIRST(pDataPool, pParameter);
    SECOND(pDataPool, pParameter);
}

// The guard of the last transition of a choice: it always holds.
inline bool otherwise(IDataPool*)
{
    return true;
}

} // namespace orv::common::stm

#endif
