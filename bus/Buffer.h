#ifndef ORV_COMMUNICATION_BUFFER_H
#define ORV_COMMUNICATION_BUFFER_H

#include "platform/common/system/AtomicInteger.h"

#include <cstdint>

namespace orv::communication
{

/**
 * One frame in one heap block, shared by reference count between a connection's receive
 * thread, the receive queues and the TCP send thread. Only the count changes once the
 * frame is filled, atomically.
 */
struct Buffer
{
    orv::common::system::AtomicInteger m_RefCount; // 1 after allocation
    uint32_t m_Used;                               // bytes written so far
    uint32_t m_ArrivalTick;                        // tick counter (ms) when the frame arrived
    uint32_t m_Size;                               // the size asked for at allocation

    char* getData() { return reinterpret_cast<char*>(this + 1); }
    const char* getData() const { return reinterpret_cast<const char*>(this + 1); }
};

/// A new buffer of size data bytes holding one reference; ends the process without memory.
Buffer* allocBuffer(uint32_t size);
/// Takes one more reference.
void retainBuffer(Buffer* pBuffer);
/// Drops one reference; the last one frees the block.
void releaseBuffer(Buffer* pBuffer);

} // namespace orv::communication

#endif
