// Frames from the bus as the power controller's receiver reads and handles them: the first
// byte picks the event id (reply, lost-event notice, power-management status, another), the
// rest are the event's fields.
#include "bus/carcom/CarComEvents.h"
#include "bus/testsupport/FakeBus.h"
#include "devices/local/PowerControllerEventReceiver.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "state/PowerEvents.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

using orv::velmora::system::swdownload::device::PowerControllerEventReceiver;
using orv::velmora::system::swdownload::device::PowerControllerFrames;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static orv::communication::testsupport::FakeBus s_Bus;
    static PowerControllerEventReceiver s_Receiver(&s_Bus.m_Client, &s_Bus.m_Serializer);
    if (size == 0)
    {
        return 0;
    }
    const uint32_t ids[] = {PowerControllerFrames::ORVEVENT_POWERC_RESPONSE,
                            orv::carcom::interface::CarCom::LOST_EVENT_NOTICE,
                            orv::velmora::system::swdownload::PowerEvents::STATE, 0x08090578};
    orv::common::ipc::RpcBuffer frame;
    frame.storeInt(static_cast<int32_t>(ids[data[0] % 4]));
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
