#include "bus/Buffer.h"

#include "platform/common/errors/AssertFatal.h"

#include <cstdlib>
#include <new>

namespace orv::communication
{

Buffer* allocBuffer(uint32_t size)
{
    // The data area is rounded up to whole four-byte words; computed in size_t so that
    // the largest sizes do not wrap.
    const size_t area = (static_cast<size_t>(size) + 3u) & ~static_cast<size_t>(3u);
    void* ret = std::malloc(sizeof(Buffer) + area);
    ORV_ASSERT(ret != 0);
    Buffer* pBuffer = new (ret) Buffer;
    pBuffer->m_RefCount.set(1);
    pBuffer->m_Used = 0;
    pBuffer->m_ArrivalTick = 0;
    pBuffer->m_Size = size;
    return pBuffer;
}

void retainBuffer(Buffer* pBuffer)
{
    pBuffer->m_RefCount.exchangeAdd(1);
}

void releaseBuffer(Buffer* pBuffer)
{
    if (pBuffer->m_RefCount.exchangeAdd(-1) == 1)
    {
        pBuffer->~Buffer();
        std::free(pBuffer);
    }
}

} // namespace orv::communication
