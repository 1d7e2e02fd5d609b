/*
 * Orders transition records by source, then signed event; records of one group compare equal
 * whatever their position, so a binary search may hit any of them.
 */
#include "foundation/stm/StmTables.h"

namespace orv::common::stm
{

int compareTransition(const void* pFirst, const void* pSecond)
{
    const TransitionRecord* pA = static_cast<const TransitionRecord*>(pFirst);
    const TransitionRecord* pB = static_cast<const TransitionRecord*>(pSecond);
    if (pA->m_Source != pB->m_Source)
    {
        return pA->m_Source < pB->m_Source ? -1 : 1;
    }
    if (pA->m_Event != pB->m_Event)
    {
        return pA->m_Event < pB->m_Event ? -1 : 1;
    }
    return 0;
}

} // namespace orv::common::stm
