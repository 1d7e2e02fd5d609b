/*
 * Default exchanges for objects without a peer: call and sendAsync mark the reply and leave the
 * request alone, send marks the message itself, and each returns false at once.
 */
#include "platform/common/ipc/Object.h"

#include "platform/common/ipc/Transfer.h"

#include <cerrno>

namespace orv::common::ipc
{

namespace
{
bool notAChannel(Transfer& transfer)
{
    transfer.m_Status = Transfer::STATUS_FAILED;
    transfer.m_Error = EINVAL;
    return false;
}
} // namespace

bool Object::call(Transfer&, Transfer& reply, uint32_t)
{
    return notAChannel(reply);
}

bool Object::send(Transfer& message)
{
    return notAChannel(message);
}

bool Object::sendAsync(Transfer&, Transfer& reply, CompletionHandler)
{
    return notAChannel(reply);
}

} // namespace orv::common::ipc
