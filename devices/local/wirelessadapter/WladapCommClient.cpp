/*
 * Looks up the named channel once for each direction and builds a receiver and a transmitter over
 * the results. A request is copied into a message of the smallest fitting class and queued on the
 * transmitter; a received message comes back through onMessage to the handler of the derived
 * class. The mutex covers the transmitter and its channel, while the receiver is used without it.
 * A call to disconnect has to come before destruction, as the destructor asserts that both sides
 * are gone.
 */
#include "devices/local/wirelessadapter/WladapCommClient.h"

#include "devices/local/wirelessadapter/ArqtNames.h"
#include "devices/local/wirelessadapter/MsgReceiver.h"
#include "devices/local/wirelessadapter/MsgTransmitter.h"
#include "devices/local/wirelessadapter/WladapWire.h"
#include "platform/common/errors/AssertFatal.h"
#include "platform/common/ipc/Ipc.h"

#include <cstring>

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

namespace
{
std::string connectionText(const char* pChannelName, const char* pSide, bool start)
{
    return std::string("connection ") + pChannelName + " for " + pSide + ", start=" + (start ? "1" : "0");
}
} // namespace

WladapCommClient::WladapCommClient() : m_pReceiveChannel(nullptr), m_pSendChannel(nullptr) {}

WladapCommClient::~WladapCommClient()
{
    // The receiver's pending receive and the transmitter's send belong to the thread that
    // started them: only that thread may end them, through disconnect.
    ORV_ASSERT(m_pDeviceReceiver == nullptr && m_pDeviceTransmitter == nullptr);
}

bool WladapCommClient::connect(const char* pChannelName, bool start)
{
    // When only the sender fails, the result is false but the receiver stays connected until
    // disconnect or the next connectReceiver.
    return connectReceiver(pChannelName, start) && connectSender(pChannelName, start);
}

bool WladapCommClient::connectReceiver(const char* pChannelName, bool start)
{
    const std::string text = connectionText(pChannelName, "Receiver", start);
    // A receiver of an earlier connection goes before its channel.
    m_pDeviceReceiver.reset();
    orv::common::ipc::unlinkObject(m_pReceiveChannel);
    m_pReceiveChannel = orv::common::ipc::getNamedObject(pChannelName);
    if (m_pReceiveChannel == nullptr)
    {
        logMessage(5, "Could not obtain " + text);
        return false;
    }
    logMessage(3, "Obtained " + text);
    m_pDeviceReceiver = std::make_unique<MsgReceiver>(m_pReceiveChannel);
    m_pDeviceReceiver->registerListener(this);
    if (start)
    {
        m_pDeviceReceiver->start();
    }
    return true;
}

bool WladapCommClient::connectSender(const char* pChannelName, bool start)
{
    const std::string text = connectionText(pChannelName, "Sender", start);
    // Looked up before anything is replaced, so a failed lookup leaves an earlier transmitter and
    // its channel in place; connectReceiver drops the old ones first.
    orv::common::ipc::Object* pChannel = orv::common::ipc::getNamedObject(pChannelName);
    if (pChannel == nullptr)
    {
        logMessage(5, "Could not obtain " + text);
        return false;
    }
    logMessage(3, "Obtained " + text);
    std::lock_guard<std::mutex> lock(m_TransmitterMutex);
    m_pDeviceTransmitter.reset();
    orv::common::ipc::unlinkObject(m_pSendChannel);
    m_pSendChannel = pChannel;
    m_pDeviceTransmitter = std::make_unique<MsgTransmitter>(m_pSendChannel);
    if (start)
    {
        m_pDeviceTransmitter->start();
    }
    return true;
}

void WladapCommClient::startReceiveAndTransmit()
{
    logMessage(3, "start receive and transmit for wirelessadapter connection");
    if (m_pDeviceReceiver)
    {
        m_pDeviceReceiver->start();
    }
    std::lock_guard<std::mutex> lock(m_TransmitterMutex);
    if (m_pDeviceTransmitter)
    {
        m_pDeviceTransmitter->start();
    }
}

bool WladapCommClient::sendRequest(const void* pRequest, uint32_t length)
{
    uint32_t id = 0;
    // A request shorter than four bytes keeps id 0. The copy avoids reading an unaligned pointer
    // as an integer.
    if (length >= sizeof id)
    {
        std::memcpy(&id, pRequest, sizeof id);
    }
    std::string text = std::string("send request.id=") + arqtName(id) + ", length=" + std::to_string(length);
    // Held until after the push, so disconnect cannot destroy the transmitter in between.
    // logMessage also runs under it: an override must not call sendRequest, since the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(m_TransmitterMutex);
    if (!m_pDeviceTransmitter)
    {
        logMessage(5, "message not send, because transmitter not initialized.");
        return false;
    }
    uint32_t sizeClass = 0;
    if (!MsgAppAdapter::sizeClassFor(length, sizeClass))
    {
        logMessage(5, text + "message not send, because length " + std::to_string(length) +
                          " > max payload size " + std::to_string(wire::MAX_PAYLOAD));
        return false;
    }
    // Indexed by the size class: 65 bytes pass the small capacity of 64, so they get class 1 and
    // the medium text.
    static const char* const PACKET_NAMES[] = {"(small packet)", "(medium packet)", "(large packet)"};
    logMessage(2, text + PACKET_NAMES[sizeClass]);
    std::unique_ptr<MsgAppAdapter> pMessage = MsgAppAdapter::create(sizeClass);
    // memcpy needs valid pointers even for zero bytes, so an empty request skips it.
    if (length != 0)
    {
        std::memcpy(pMessage->getPayload(), pRequest, length);
    }
    pMessage->id = id;
    pMessage->length = length;
    m_pDeviceTransmitter->push(std::move(pMessage));
    return true;
}

void WladapCommClient::disconnect()
{
    logMessage(3, "disconnect wirelessadapter");
    if (m_pDeviceReceiver)
    {
        // Unregistered before the cancel, so that ending the receive does not call back into this
        // client.
        m_pDeviceReceiver->unregisterListener(this);
        m_pDeviceReceiver->cancel();
        m_pDeviceReceiver.reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_TransmitterMutex);
        if (m_pDeviceTransmitter)
        {
            m_pDeviceTransmitter->stop();
            m_pDeviceTransmitter.reset();
        }
        // The transmitter was built over this channel, so it goes first.
        orv::common::ipc::unlinkObject(m_pSendChannel);
        m_pSendChannel = nullptr;
    }
    orv::common::ipc::unlinkObject(m_pReceiveChannel);
    m_pReceiveChannel = nullptr;
}

int WladapCommClient::onMessage(std::unique_ptr<MsgAppAdapter>& pMessage)
{
    if (pMessage && pMessage->sizeClass <= wire::SIZE_CLASS_LARGE)
    {
        processWirelessAdapterResponse(pMessage->getPayload(), pMessage->length);
    }
    return 0;
}

} // namespace orv::velmora::system::wirelessadapter::api::dispatch
