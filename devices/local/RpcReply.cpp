/*
 * Decodes an agent reply field by field from one buffer whose read position all methods share, so
 * the caller must read in the order the agent wrote. Buffer errors turn into RpcReplyError through
 * fail(), which adds the field's name and the byte position. The flag m_Cut decides whether data
 * missing at the end is an error or the expected result of a cut transfer.
 */
#include "devices/local/RpcReply.h"

#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/Transfer.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::rpc
{

using orv::common::errors::InvalidArgumentException;

// The reply counts as cut when the agent had more to send than arrived: with a total of 5000 and
// 4096 received, 4096 bytes are readable and m_Cut is true.
RpcReply::RpcReply(const orv::common::ipc::Transfer& reply)
    : RpcReply(reply.m_pBuffer, std::min(reply.m_ByteCount, reply.m_Size),
               reply.m_TotalSize > reply.m_ByteCount)
{
}

RpcReply::RpcReply(const void* pData, uint32_t size, bool cut) : m_Buffer(0), m_Cut(cut)
{
    // Null data makes an empty reply, whatever size says.
    m_Buffer.init(pData, pData != nullptr ? size : 0);
}

void RpcReply::fail(const char* what, const std::string& detail) const
{
    throw RpcReplyError(std::string("reply without a readable ") + what + " at byte " +
                        std::to_string(m_Buffer.getPos()) + ": " + detail);
}

int32_t RpcReply::readInt(const char* what)
{
    try
    {
        return m_Buffer.getInt();
    }
    catch (const InvalidArgumentException& e)
    {
        fail(what, e.what());
    }
}

std::string RpcReply::readString(const char* what)
{
    try
    {
        return m_Buffer.getString();
    }
    catch (const InvalidArgumentException& e)
    {
        fail(what, e.what());
    }
}

std::string RpcReply::readMessage()
{
    const uint32_t start = m_Buffer.getPos();
    // Looks at the length ahead of the text: with 300 announced, 100 left and a cut reply, those
    // 100 bytes become the message.
    const uint32_t length = static_cast<uint32_t>(readInt("error message"));
    const uint32_t left = m_Buffer.getRemainingReadSize();
    if (m_Cut && length > left)
    {
        std::string message(m_Buffer.getCurrentData(), left);
        m_Buffer.setPos(m_Buffer.getPos() + left);
        return message;
    }
    // Back to the length, because getString reads it again itself.
    m_Buffer.setPos(start);
    return readString("error message");
}

template <class Read> bool RpcReply::readElement(const char* what, Read read)
{
    // A reply that ends exactly between two elements ends the list without an error, even when it
    // was not cut.
    if (m_Buffer.getRemainingReadSize() == 0)
    {
        return false;
    }
    const uint32_t start = m_Buffer.getPos();
    try
    {
        read();
        return true;
    }
    catch (const InvalidArgumentException& e)
    {
        if (!m_Cut)
        {
            fail(what, e.what());
        }
        // The transport cut the reply inside this element: the list ends before it.
        m_Buffer.setPos(start);
        return false;
    }
}

std::vector<std::string> RpcReply::readNames()
{
    const int32_t count = readInt("device count");
    if (count < 0)
    {
        fail("device count", std::to_string(count) + " devices");
    }
    std::vector<std::string> names;
    std::string name;
    while (names.size() < static_cast<uint32_t>(count) &&
           readElement("device name", [this, &name] { name = m_Buffer.getString(); }))
    {
        names.push_back(name);
    }
    return names;
}

std::vector<module::ModuleIdentifier> RpcReply::readModules(int32_t count,
                                                            const device::DeviceIdentifier& device)
{
    if (count < 0)
    {
        fail("module count", std::to_string(count) + " modules");
    }
    std::vector<module::ModuleIdentifier> modules;
    module::ModuleIdentifier current("", device);
    while (modules.size() < static_cast<uint32_t>(count) &&
           readElement("module", [this, &current] { m_Buffer >> current; }))
    {
        modules.push_back(current);
    }
    return modules;
}

} // namespace orv::velmora::system::swdownload::rpc
