#ifndef KARVEX_DEVICES_MOST_API_MOSTTRANSMITTER_H
#define KARVEX_DEVICES_MOST_API_MOSTTRANSMITTER_H

#include "bus/carcom/CarComEventRequest.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
namespace event
{
class OrvEvent;
}
} // namespace orv::communication

namespace orv::carcom::mostswdl
{
class CSwdIpcEventHeader;
}

namespace orv::velmora::system::swdownload::device::most
{

/**
 * The one sender of MOST messages: serialises a message into storage that is kept and only
 * grows, writes the final size into its header, logs it and hands the bytes to the bus as
 * one vehicle-communication event.
 */
class MostTransmitter : public orv::carcom::interface::carcomevents::CarComEventRequest
{
public:
    static constexpr uint32_t INITIAL_STORAGE = 4096;

    /// pClient: the bus client to send through (null: the process's).
    explicit MostTransmitter(orv::communication::ICommunicationClient* pClient = nullptr);
    ~MostTransmitter() override;
    MostTransmitter(const MostTransmitter&) = delete;
    MostTransmitter& operator=(const MostTransmitter&) = delete;

    /**
     * Sends one message, given as its two views. expectedSize: the caller's estimate of the
     * payload bytes (0: none). Sets the header's eventSize. False, with a log line, when the
     * message did not leave; nothing throws. Sends from several threads are serialised.
     */
    bool sendImpl(const orv::communication::event::OrvEvent& event,
                  orv::carcom::mostswdl::CSwdIpcEventHeader& header, uint32_t expectedSize);

    uint32_t getStorageSize() const;

private:
    void serializeEvent(const orv::communication::event::OrvEvent& event, uint32_t expectedSize);
    void writeEventSize(orv::carcom::mostswdl::CSwdIpcEventHeader& header);
    void dumpEvent(uint32_t eventId, const orv::carcom::mostswdl::CSwdIpcEventHeader& header);
    void transmitEvent(uint32_t eventId);
    void grow(uint32_t size);

    orv::common::logging::Logger m_Logger;
    mutable std::mutex m_Mutex; // held for one whole send: guards the two below
    std::vector<uint8_t> m_Storage;
    orv::common::ipc::RpcBuffer m_Buffer; // laid over m_Storage for each attempt
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
