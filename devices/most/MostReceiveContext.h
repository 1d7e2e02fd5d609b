#ifndef KARVEX_DEVICES_MOST_MOSTRECEIVECONTEXT_H
#define KARVEX_DEVICES_MOST_MOSTRECEIVECONTEXT_H

#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>

namespace orv::velmora::system::swdownload::device::most
{

/**
 * What the decoding of received MOST messages keeps between messages: the receive buffer,
 * laid over each message in turn, and the msgId of the message decoded last, which the
 * repeat check compares with. The manager owns one; it is used only on the event-dispatch
 * thread, under the manager's aliveMutex.
 */
class MostReceiveContext
{
public:
    MostReceiveContext();

    orv::common::ipc::RpcBuffer& getReceiveBuffer() { return m_ReceiveBuffer; }
    const orv::common::logging::Logger& getLogger() const { return m_Logger; }
    uint32_t getLastMsgId() const { return m_LastMsgId; }
    void setLastMsgId(uint32_t msgId) { m_LastMsgId = msgId; }

private:
    orv::common::ipc::RpcBuffer m_ReceiveBuffer;
    orv::common::logging::Logger m_Logger;
    uint32_t m_LastMsgId;
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
