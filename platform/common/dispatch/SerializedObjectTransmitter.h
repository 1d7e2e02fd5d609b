#ifndef ORV_COMMON_DISPATCH_SERIALIZEDOBJECTTRANSMITTER_H
#define ORV_COMMON_DISPATCH_SERIALIZEDOBJECTTRANSMITTER_H

#include "platform/common/dispatch/ProcessLocalEventQueue.h"
#include "platform/common/dispatch/SerializedObjectWire.h"
#include "platform/common/dispatch/Serializer.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace orv::common::dispatch
{

/**
 * Sends the objects pushed onto its queue over a channel, one at a time in the order
 * pushed: each is serialised into the transfer buffer (behind the OBJECT_MESSAGE kind),
 * destroyed and sent asynchronously; the next is taken when the server has taken that
 * one. An object that cannot be serialised (the serializer throws, or it does not fit
 * the buffer) is dropped. Any thread may push; start, stop and the sends belong to one
 * thread, which runs them inside its TransmissionController wait.
 */
template <class T> class SerializedObjectTransmitter
{
public:
    SerializedObjectTransmitter(ipc::Object* pChannel, Serializer<T>& serializer, void* pBuffer,
                                uint32_t size)
        : m_pChannel(pChannel), m_Serializer(serializer), m_pBuffer(pBuffer), m_Size(size)
    {
    }
    ~SerializedObjectTransmitter() { stop(); }
    SerializedObjectTransmitter(const SerializedObjectTransmitter&) = delete;
    SerializedObjectTransmitter& operator=(const SerializedObjectTransmitter&) = delete;

    void push(std::unique_ptr<T> pObject) { m_Queue.push(std::move(pObject)); }
    ProcessLocalEventQueue<T>& getQueue() { return m_Queue; }

    void start()
    {
        if (!m_Started)
        {
            m_Started = true;
            armWake();
        }
    }

    /// Cancels the pending send and the queue wait and destroys every queued object.
    void stop()
    {
        m_Started = false;
        ipc::cancel(m_Wake);
        ipc::cancel(m_Reply);
        m_Queue.clear();
    }

private:
    void armWake()
    {
        m_Queue.getSemaphore().arm(m_Wake, [this](ipc::Transfer&) { sendNext(); });
    }

    void sendNext()
    {
        std::unique_ptr<T> pObject = m_Queue.pop();
        if (!pObject)
        {
            armWake();
            return;
        }
        ipc::RpcBuffer buffer;
        buffer.init(m_pBuffer, m_Size);
        bool fits = false;
        try
        {
            buffer.storeInt(serializedobject::OBJECT_MESSAGE);
            m_Serializer.serialize(buffer, *pObject);
            fits = !buffer.isOverflowed();
        }
        catch (const std::exception&)
        {
            fits = false;
        }
        pObject.reset();
        if (!fits)
        {
            armWake();
            return;
        }
        m_Request.init(m_pBuffer, buffer.getSize());
        m_Reply.init(nullptr, 0);
        m_pChannel->sendAsync(m_Request, m_Reply, [this](ipc::Transfer&) { armWake(); });
    }

    ipc::Object* const m_pChannel;
    Serializer<T>& m_Serializer;
    void* const m_pBuffer;
    const uint32_t m_Size;
    ProcessLocalEventQueue<T> m_Queue;
    ipc::Transfer m_Wake;
    ipc::Transfer m_Request;
    ipc::Transfer m_Reply;
    bool m_Started = false;
};

} // namespace orv::common::dispatch

#endif
