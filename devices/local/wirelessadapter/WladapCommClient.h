#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_WLADAPCOMMCLIENT_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_WLADAPCOMMCLIENT_H

#include "devices/local/wirelessadapter/MsgAppAdapter.h"
#include "platform/common/dispatch/EventListener.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orv::common::ipc
{
class Object;
}

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

class MsgReceiver;
class MsgTransmitter;

/**
 * The connection to the wireless-adapter process over one named channel, both directions.
 * A user class derives from it, handles the responses and writes the log lines.
 *
 * Receiving, the sends and the handler run on the thread that started the two sides and
 * waits in TransmissionController::waitForTransmission; sendRequest may be called from any
 * thread. The client must be disconnected, on that thread, before it is destroyed.
 */
class WladapCommClient : public orv::common::dispatch::EventListener<std::unique_ptr<MsgAppAdapter>>
{
public:
    WladapCommClient();
    ~WladapCommClient() override;
    WladapCommClient(const WladapCommClient&) = delete;
    WladapCommClient& operator=(const WladapCommClient&) = delete;

    /// Both directions on the channel; the sender only when the receiver succeeded.
    bool connect(const char* pChannelName, bool start);
    bool connectReceiver(const char* pChannelName, bool start);
    bool connectSender(const char* pChannelName, bool start);
    void startReceiveAndTransmit();
    /// Queues one request record (its first u32 is the id); false when refused.
    bool sendRequest(const void* pRequest, uint32_t length);
    void disconnect();

    int onMessage(std::unique_ptr<MsgAppAdapter>& pMessage) override;

protected:
    /// One received response: its payload and the number of bytes that arrived.
    virtual void processWirelessAdapterResponse(const uint8_t* pPayload, uint32_t length) = 0;
    virtual void logMessage(int level, const std::string& text) = 0;

private:
    // Guards m_pDeviceTransmitter against a sendRequest of another thread during
    // connectSender and disconnect.
    std::mutex m_TransmitterMutex;
    std::unique_ptr<MsgTransmitter> m_pDeviceTransmitter;
    std::unique_ptr<MsgReceiver> m_pDeviceReceiver;
    orv::common::ipc::Object* m_pReceiveChannel;
    orv::common::ipc::Object* m_pSendChannel;
};

} // namespace orv::velmora::system::wirelessadapter::api::dispatch

#endif
