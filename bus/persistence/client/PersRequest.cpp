/*
 * Sets up one asynchronous request: it takes over the request bytes, allocates the reply space and
 * points both transfers at them.
 */
#include "bus/persistence/client/PersRequest.h"

#include <utility>

namespace orv::velmora::persistence::client
{

PersRequest::PersRequest(uint8_t operation, std::vector<uint8_t> request, uint32_t replySize,
                         std::shared_ptr<PersThreadContext> pContext)
    : m_Operation(operation), m_Request(std::move(request)), m_Reply(replySize),
      m_pContext(std::move(pContext))
{
    const uintptr_t cookie = reinterpret_cast<uintptr_t>(this);
    // Both vectors already have their final size; growing one later could move its bytes away from
    // the address passed here.
    m_Send.init(m_Request.data(), static_cast<uint32_t>(m_Request.size()), cookie);
    m_Receive.init(m_Reply.data(), static_cast<uint32_t>(m_Reply.size()), cookie);
}

} // namespace orv::velmora::persistence::client
