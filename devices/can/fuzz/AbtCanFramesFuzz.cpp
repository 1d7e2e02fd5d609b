// Frames from the display as the transport and its answer readers take them: the first byte
// picks the event id (frame, lost-event notice, another), the rest are the event's fields; the
// frame bytes also go through every answer reader.
#include "bus/carcom/CarComEvents.h"
#include "bus/testsupport/FakeBus.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/api/AbtCanFrames.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

using orv::velmora::system::swdownload::device::abt::AbtCanEventReceiver;
using Frames = orv::velmora::system::swdownload::device::abt::AbtCanFrames;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static orv::communication::testsupport::FakeBus s_Bus;
    static AbtCanEventReceiver s_Receiver(nullptr, &s_Bus.m_Client, &s_Bus.m_Serializer);
    if (size == 0)
    {
        return 0;
    }
    const Frames::Bytes answer(data + 1, data + size);
    Frames::readResult(data[0], answer);
    Frames::readDisplayStateResult(data[0], answer);
    Frames::readEchoResult(Frames::writePage(0x0102, {1, 2}), answer);
    Frames::readEchoResult(Frames::writeEeprom(0x0029, {1}), answer);
    Frames::readPageInfo(answer);
    Frames::readHwVariant(answer);
    Frames::readVersion(Frames::APP_VERSION, answer);
    Frames::readMode(answer);
    Frames::readPageData(answer);
    Frames::readEepromData(answer);
    Frames::readPartNumber(answer);
    Frames::readTRecord(answer);

    const uint32_t ids[] = {Frames::ORVEVENT_ABT_FROM_DISPLAY,
                            orv::carcom::interface::CarCom::LOST_EVENT_NOTICE, 0x08090419};
    orv::common::ipc::RpcBuffer frame;
    frame.storeInt(static_cast<int32_t>(ids[data[0] % 3]));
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
    // What the receiver sent in answer is not kept from one input to the next.
    s_Bus.clearSent();
    return 0;
}
