#ifndef KARVEX_DEVICES_LOCAL_SDARSUPDATEEVENTRECEIVER_H
#define KARVEX_DEVICES_LOCAL_SDARSUPDATEEVENTRECEIVER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload::device
{

class IDefaultDownloadDevice;
class GuardedDownloadDeviceList;

/**
 * Hands the radio service's tuner events to the SDARS device as queue messages, and
 * registers the device with the registry the first time the tuner reports a firmware
 * version of at least SdarsDevice::FIRMWARE_VERSION_MIN_REQUIRED: older firmware is never
 * offered for an update. Without a registry it never registers.
 */
class SdarsUpdateEventReceiver : public orv::communication::IComReceive,
                                 public orv::communication::IEventSerializer
{
public:
    /// device must not be empty (the process ends). Registers and subscribes at once; client
    /// and serializer default to the process's.
    SdarsUpdateEventReceiver(const orv::common::types::SmartPtr<IDefaultDownloadDevice>& device,
                             GuardedDownloadDeviceList* pDeviceList,
                             orv::communication::ICommunicationClient* pClient = nullptr,
                             orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~SdarsUpdateEventReceiver() override;
    SdarsUpdateEventReceiver(const SdarsUpdateEventReceiver&) = delete;
    SdarsUpdateEventReceiver& operator=(const SdarsUpdateEventReceiver&) = delete;

    /// Dispatch thread.
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

private:
    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::logging::Logger m_Logger;
    const std::vector<uint32_t> m_EventIds;
    orv::common::types::SmartPtr<IDefaultDownloadDevice> m_Device;
    GuardedDownloadDeviceList* const m_pDeviceList;
    bool m_Registered; // dispatch thread only
};

} // namespace orv::velmora::system::swdownload::device

#endif
