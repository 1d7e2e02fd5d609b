#ifndef ORV_VELMORA_PERSISTENCE_CLIENT_PERSREQUEST_H
#define ORV_VELMORA_PERSISTENCE_CLIENT_PERSREQUEST_H

#include "platform/common/ipc/Transfer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::persistence::client
{

class PersThreadContext;

/**
 * One asynchronous request, owned by the client from hand-over to completion. Both
 * transfers carry the record itself as cookie, which is how the transmitter finds it.
 */
struct PersRequest
{
    PersRequest(uint8_t operation, std::vector<uint8_t> request, uint32_t replySize,
                std::shared_ptr<PersThreadContext> pContext);
    PersRequest(const PersRequest&) = delete;
    PersRequest& operator=(const PersRequest&) = delete;

    /// What was asked: a reply of another operation is not applied to this record.
    const uint8_t m_Operation;
    std::vector<uint8_t> m_Request;
    std::vector<uint8_t> m_Reply;
    const std::shared_ptr<PersThreadContext> m_pContext;
    orv::common::ipc::Transfer m_Send;
    orv::common::ipc::Transfer m_Receive;
    /// Tick count in ms; meaningless when m_NoDeadline.
    uint32_t m_Deadline = 0;
    bool m_NoDeadline = true;
    int* m_pStatus = nullptr;
    orv::common::ipc::RpcBuffer* m_pValue = nullptr;
    std::vector<bool>* m_pResults = nullptr;
};

} // namespace orv::velmora::persistence::client

#endif
