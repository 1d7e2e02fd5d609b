#ifndef ORV_COMMON_DISPATCH_SERIALIZEDOBJECTRECEIVER_H
#define ORV_COMMON_DISPATCH_SERIALIZEDOBJECTRECEIVER_H

#include "platform/common/dispatch/EventListener.h"
#include "platform/common/dispatch/SerializedObjectWire.h"
#include "platform/common/dispatch/Serializer.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace orv::common::dispatch
{

/**
 * Receives objects from a channel: once started it asks the server for the next object
 * (RECEIVE_REQUEST, a held request) with the transfer buffer as the reply, deserialises
 * each reply that arrived whole, hands the object to the listener in an owning pointer,
 * destroys it after the listener returns and asks again. An exception of the serializer
 * or the listener is caught and logged; a cut reply is logged and dropped. Receiving stops when the
 * channel fails (its server went away) or on cancel. start, cancel and the deliveries
 * belong to one thread, which runs them inside its TransmissionController wait.
 */
template <class T> class SerializedObjectReceiver
{
public:
    using Listener = EventListener<std::unique_ptr<T>>;

    SerializedObjectReceiver(ipc::Object* pChannel, Serializer<T>& serializer, void* pBuffer, uint32_t size)
        : m_pChannel(pChannel), m_Serializer(serializer), m_pBuffer(pBuffer), m_Size(size)
    {
    }
    ~SerializedObjectReceiver() { cancel(); }
    SerializedObjectReceiver(const SerializedObjectReceiver&) = delete;
    SerializedObjectReceiver& operator=(const SerializedObjectReceiver&) = delete;

    /// Replaces the listener.
    void registerListener(Listener* pListener) { m_pListener = pListener; }
    /// Clears the listener when it is the one registered.
    void unregisterListener(Listener* pListener)
    {
        if (m_pListener == pListener)
        {
            m_pListener = nullptr;
        }
    }

    void start()
    {
        ipc::RpcBuffer request;
        request.init(m_RequestBytes, sizeof m_RequestBytes);
        request.storeInt(serializedobject::RECEIVE_REQUEST);
        m_Request.init(m_RequestBytes, sizeof m_RequestBytes);
        m_Reply.init(m_pBuffer, m_Size);
        m_pChannel->sendAsync(m_Request, m_Reply, [this](ipc::Transfer& reply) { onReply(reply); });
    }

    void cancel() { ipc::cancel(m_Reply); }

private:
    void onReply(ipc::Transfer& reply)
    {
        if (reply.m_Status != ipc::Transfer::STATUS_DONE)
        {
            return;
        }
        if (reply.m_TotalSize > reply.m_ByteCount)
        {
            logging::Logger(LOG_CHANNEL)
                << 4 << "SerializedObjectReceiver: dropped an object of " << reply.m_TotalSize
                << " bytes, the buffer holds " << m_Size << logging::endLine;
        }
        else
        {
            try
            {
                ipc::RpcBuffer buffer;
                buffer.init(static_cast<const void*>(m_pBuffer), reply.m_ByteCount);
                std::unique_ptr<T> pObject = m_Serializer.deserialize(buffer);
                if (pObject && m_pListener != nullptr)
                {
                    m_pListener->onMessage(pObject);
                }
            }
            catch (const std::exception& e)
            {
                // One bad object does not stop the receiver.
                logging::Logger(LOG_CHANNEL)
                    << 4 << "SerializedObjectReceiver: dropped an object of " << reply.m_ByteCount
                    << " bytes: " << e.what() << logging::endLine;
            }
        }
        start();
    }

    static constexpr const char* LOG_CHANNEL = "orv.common.dispatch";

    ipc::Object* const m_pChannel;
    Serializer<T>& m_Serializer;
    void* const m_pBuffer;
    const uint32_t m_Size;
    Listener* m_pListener = nullptr;
    char m_RequestBytes[serializedobject::KIND_SIZE] = {};
    ipc::Transfer m_Request;
    ipc::Transfer m_Reply;
};

} // namespace orv::common::dispatch

#endif
