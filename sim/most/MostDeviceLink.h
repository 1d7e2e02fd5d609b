#ifndef KARVEX_SIM_MOST_MOSTDEVICELINK_H
#define KARVEX_SIM_MOST_MOSTDEVICELINK_H

#include "bus/carcom/CarComEventReceive.h"
#include "devices/most/api/MostManagerMessage.h"
#include "devices/most/api/MostTransmitter.h"
#include "platform/common/logging/Logger.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace orv::communication
{
class CommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::sim::most
{

/**
 * The devices' end of the MOST message protocol on the bus: every message of the download
 * manager arrives decoded at the listener (on the bus client's dispatch thread), and device
 * messages leave through the product's transmitter. Messages that cannot be decoded are
 * counted and logged, never handed on.
 */
class MostDeviceLink : public orv::carcom::interface::carcomevents::CarComEventReceive
{
public:
    using Listener = std::function<void(const orv::carcom::mostswdl::MostManagerMessage&)>;

    MostDeviceLink(orv::communication::CommunicationClient& client,
                   orv::communication::OrvEventSerializer& serializer, Listener listener);
    ~MostDeviceLink() override;

    /// Sends a device message as it is (header included, eventSize filled in).
    bool send(const orv::communication::event::OrvEvent& message,
              orv::carcom::mostswdl::CSwdIpcEventHeader& header);
    /// The number a message the devices start takes: 1, 2, ... (a device's own numbering).
    uint32_t nextMsgId();
    uint32_t getRefusedCount() const { return m_Refused; }

protected:
    void onCarComEvent(uint32_t secondWord, uint32_t firstWord, uint32_t eventId, uint16_t length,
                       const uint8_t* pData) override;

private:
    orv::communication::CommunicationClient& m_Client;
    orv::common::logging::Logger m_Logger;
    orv::velmora::system::swdownload::device::most::MostTransmitter m_Transmitter;
    const Listener m_Listener;
    std::atomic<uint32_t> m_NextMsgId;
    std::atomic<uint32_t> m_Refused;
};

} // namespace orv::sim::most

#endif
