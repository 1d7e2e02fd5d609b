// Frames from the bus as the SDARS tuner's receiver reads and handles them: the first byte
// picks the event id (tuner state, version, progress, result, another), the rest are the
// event's fields. The device held is not a tuner, so nothing piles up in a queue.
#include "bus/testsupport/FakeBus.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "devices/local/LocalDevice.h"
#include "devices/local/SdarsUpdateEventReceiver.h"
#include "devices/local/SdarsUpdateEvents.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstddef>
#include <cstdint>
#include <exception>

using orv::velmora::system::swdownload::device::GuardedDownloadDeviceList;
using orv::velmora::system::swdownload::device::IDefaultDownloadDevice;
using orv::velmora::system::swdownload::device::LocalDevice;
using orv::velmora::system::swdownload::device::SdarsUpdateEventReceiver;
using Events = orv::velmora::system::swdownload::device::SdarsUpdateEvents;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static orv::communication::testsupport::FakeBus s_Bus;
    static GuardedDownloadDeviceList s_Registry;
    static SdarsUpdateEventReceiver s_Receiver(
        orv::common::types::SmartPtr<IDefaultDownloadDevice>(new LocalDevice("sdars")), &s_Registry,
        &s_Bus.m_Client, &s_Bus.m_Serializer);
    if (size == 0)
    {
        return 0;
    }
    const uint32_t ids[] = {Events::ORVEVENT_SDARS_UPDATE_DEVICE_STATE, Events::ORVEVENT_SDARS_UPDATE_VERSION,
                            Events::ORVEVENT_SDARS_UPDATE_PROGRESS, Events::ORVEVENT_SDARS_UPDATE_RESULT,
                            Events::ORVEVENT_SDARS_UPDATE_START};
    orv::common::ipc::RpcBuffer frame;
    frame.storeInt(static_cast<int32_t>(ids[data[0] % 5]));
    frame.storeBlob(data + 1, static_cast<uint32_t>(size - 1));
    frame.setPos(0);
    try
    {
        orv::communication::event::OrvEventPtr event = s_Receiver.deserialize(frame);
        if (event)
        {
            s_Receiver.receiveEvent(event);
        }
    }
    catch (const std::exception&)
    {
        // Fields the frame does not hold: the bus client drops such a frame.
    }
    return 0;
}
