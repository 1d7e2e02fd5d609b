#ifndef KARVEX_SIM_STANDIN_BUSGONEWATCH_H
#define KARVEX_SIM_STANDIN_BUSGONEWATCH_H

#include "bus/client/IReceiveCallback.h"

#include <cstdint>
#include <functional>

namespace orv::communication
{
class CommunicationClient;
}

namespace orv::sim::standin
{

/**
 * A stand-in's callback of its bus connection: hands every frame to the client, and tells
 * busGone once the manager's end of the connection is gone, in place of the client's own
 * error line (which it still logs when busGone is empty).
 * Connect the client over a connection made with this watch as its callback:
 *
 *     client.connect(name, Connection::create(&watch, &logger, url.c_str()));
 */
class BusGoneWatch : public orv::communication::client::IReceiveCallback
{
public:
    /// busGone (may be empty) is called on the connection's receive thread, after every frame
    /// received before the end was handed to the client.
    BusGoneWatch(orv::communication::CommunicationClient& client, std::function<void()> busGone);
    void receive(const char* pData, uint32_t size) override;
    void disconnected() override;

private:
    orv::communication::CommunicationClient& m_Client;
    const std::function<void()> m_BusGone;
};

} // namespace orv::sim::standin

#endif
