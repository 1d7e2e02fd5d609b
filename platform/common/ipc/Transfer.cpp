/*
 * Prepares a transfer for use or reuse by clearing its outcome; a null buffer forces the size to
 * 0.
 */
#include "platform/common/ipc/Transfer.h"

namespace orv::common::ipc
{

void Transfer::init(void* pBuffer, uint32_t size, uintptr_t cookie)
{
    m_pBuffer = pBuffer;
    m_Size = pBuffer != nullptr ? size : 0;
    m_Cookie = cookie;
    m_Status = STATUS_IDLE;
    m_Error = 0;
    m_ByteCount = 0;
    m_TotalSize = 0;
    m_ReplyStatus = 0;
}

} // namespace orv::common::ipc
