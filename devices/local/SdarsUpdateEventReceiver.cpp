/*
 * Connects the radio service's update events on the bus to the SDARS device. The object registers
 * itself as both deserializer and subscriber for four event ids: deserialize() turns the bytes
 * into a typed event, and receiveEvent() reduces that to a kind and a value for the device's
 * queue. Along the way, the first version that is high enough enters the device in the device
 * list. Registration lasts from the constructor to the destructor.
 */
#include "devices/local/SdarsUpdateEventReceiver.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "devices/local/SdarsDevice.h"
#include "devices/local/SdarsUpdateEvents.h"
#include "platform/common/errors/AssertFatal.h"
#include "platform/common/ipc/RpcBuffer.h"

namespace orv::velmora::system::swdownload::device
{

using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using Events = SdarsUpdateEvents;

namespace
{
// Used in the initializer list, so the device is checked before it is stored and before the
// constructor's body registers anything.
const orv::common::types::SmartPtr<IDefaultDownloadDevice>&
checked(const orv::common::types::SmartPtr<IDefaultDownloadDevice>& device)
{
    ORV_ASSERT(device.get() != 0);
    return device;
}
} // namespace

SdarsUpdateEventReceiver::SdarsUpdateEventReceiver(
    const orv::common::types::SmartPtr<IDefaultDownloadDevice>& device,
    GuardedDownloadDeviceList* pDeviceList, orv::communication::ICommunicationClient* pClient,
    orv::communication::OrvEventSerializer* pSerializer)
    : m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_Logger("orv.system.zuru.device.sdars"), m_EventIds{Events::ORVEVENT_SDARS_UPDATE_DEVICE_STATE,
                                                           Events::ORVEVENT_SDARS_UPDATE_VERSION,
                                                           Events::ORVEVENT_SDARS_UPDATE_RESULT,
                                                           Events::ORVEVENT_SDARS_UPDATE_PROGRESS},
      m_Device(checked(device)), m_pDeviceList(pDeviceList), m_Registered(false)
{
    // The deserializer comes first, so that events arriving right after the subscription can
    // already be decoded.
    m_pSerializer->registerDeserializer(this, m_EventIds);
    m_pClient->subscribe(this, m_EventIds);
}

SdarsUpdateEventReceiver::~SdarsUpdateEventReceiver()
{
    m_pSerializer->unregisterDeserializer(this);
    m_pClient->unsubscribe(this);
}

// Reads the id, creates the event type that belongs to it and lets that object read the rest of
// the buffer.
OrvEventPtr SdarsUpdateEventReceiver::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    const auto id = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr event;
    switch (id)
    {
    case Events::ORVEVENT_SDARS_UPDATE_DEVICE_STATE:
        event.reset(new SdarsDeviceStateEvent(id));
        break;
    case Events::ORVEVENT_SDARS_UPDATE_VERSION:
        event.reset(new SdarsVersionEvent(id));
        break;
    case Events::ORVEVENT_SDARS_UPDATE_PROGRESS:
        event.reset(new SdarsProgressEvent(id));
        break;
    case Events::ORVEVENT_SDARS_UPDATE_RESULT:
        event.reset(new SdarsResultEvent(id));
        break;
    default:
        // An unknown id yields a plain event with its payload left unread; receiveEvent drops it
        // by its id.
        return OrvEventPtr(new OrvEvent(id));
    }
    buffer >> *event;
    return event;
}

void SdarsUpdateEventReceiver::receiveEvent(OrvEventPtr& event)
{
    if (!event)
    {
        return;
    }
    SdarsDevice::SdarsUpdateMessage message{0, 0};
    // Id and type must both fit. An event with a known id but another type is dropped, since its
    // value could not be read.
    const OrvEvent* const pEvent = event.get();
    const auto* pState = dynamic_cast<const SdarsDeviceStateEvent*>(pEvent);
    const auto* pVersion = dynamic_cast<const SdarsVersionEvent*>(pEvent);
    const auto* pProgress = dynamic_cast<const SdarsProgressEvent*>(pEvent);
    const auto* pResult = dynamic_cast<const SdarsResultEvent*>(pEvent);
    switch (pEvent->getEventId())
    {
    case Events::ORVEVENT_SDARS_UPDATE_DEVICE_STATE:
        if (pState == nullptr)
        {
            return;
        }
        message = {SdarsDevice::KIND_DEVICE_STATE, static_cast<uint32_t>(pState->getData1())};
        break;
    case Events::ORVEVENT_SDARS_UPDATE_VERSION:
        if (pVersion == nullptr)
        {
            return;
        }
        message = {SdarsDevice::KIND_VERSION, pVersion->getData1()};
        break;
    case Events::ORVEVENT_SDARS_UPDATE_PROGRESS:
        if (pProgress == nullptr)
        {
            return;
        }
        message = {SdarsDevice::KIND_PROGRESS, pProgress->getData1()};
        break;
    case Events::ORVEVENT_SDARS_UPDATE_RESULT:
        if (pResult == nullptr)
        {
            return;
        }
        message = {SdarsDevice::KIND_RESULT, static_cast<uint32_t>(pResult->getData1())};
        break;
    default:
        return;
    }
    // Registers the device once, at the first version of at least 659460: 10.16.3 is 659459 and
    // does not count, 10.16.4 does. Later versions, even lower ones, change nothing, and without a
    // list this step is skipped.
    if (message.m_Kind == SdarsDevice::KIND_VERSION && m_pDeviceList != nullptr && !m_Registered &&
        message.m_Value >= SdarsDevice::FIRMWARE_VERSION_MIN_REQUIRED)
    {
        m_pDeviceList->registerDevice(m_Device);
        m_Registered = true;
    }
    // The message is queued whether or not the device was registered, so version queries also get
    // versions below the minimum. A device of another type receives no messages.
    if (auto* pDevice = dynamic_cast<SdarsDevice*>(m_Device.get()))
    {
        pDevice->pushUpdateMessage(message);
    }
}

} // namespace orv::velmora::system::swdownload::device
