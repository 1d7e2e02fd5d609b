// Extended frames from the display as the transport reads them into events of the
// extended-CAN machine (a queue here), and every reader of the extended frames. The first byte
// is taken into the extended range 0x22..0x3A so that every handler is reached.
#include "bus/testsupport/FakeBus.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/api/AbtCanFrames.h"
#include "devices/can/api/AbtExtCanFrames.h"
#include "devices/can/extcan/ExtCanStm.h"
#include "devices/can/extcan/ExtCanStmObserver.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

using orv::velmora::system::swdownload::device::abt::AbtCanEventReceiver;
using orv::velmora::system::swdownload::device::stm::extcan::ExtCanStm;
using orv::velmora::system::swdownload::device::stm::extcan::ExtCanStmObserver;
using Ext = orv::velmora::system::swdownload::device::abt::AbtExtCanFrames;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static orv::communication::testsupport::FakeBus s_Bus;
    static AbtCanEventReceiver s_Receiver(nullptr, &s_Bus.m_Client, &s_Bus.m_Serializer);
    static ExtCanStm::Queue s_Queue;
    static ExtCanStmObserver s_Observer(&s_Queue);
    static const bool s_Attached = (s_Receiver.setStmObserver(&s_Observer), true);
    (void)s_Attached;
    if (size == 0)
    {
        return 0;
    }
    Ext::Bytes frame(data, data + size);
    frame[0] = static_cast<uint8_t>(0x22 + frame[0] % 0x19);

    bool complete = false;
    Ext::readDeviceDescriptionSet(frame, complete).toString();
    Ext::readOpenSysFileStart(frame);
    Ext::readDeviceDescriptionStatus(frame);
    Ext::readOpenSysFileRes(frame);
    Ext::readGetBlockExRes(frame);
    Ext::readFlashTimeoutRes(frame);
    Ext::readErrorStatus(frame);
    Ext::readValue(frame[0], frame);

    using orv::velmora::system::swdownload::device::abt::AbtCanEvent;
    using orv::velmora::system::swdownload::device::abt::AbtCanFrame;
    using orv::velmora::system::swdownload::device::abt::AbtCanFrames;
    orv::communication::event::OrvEventPtr event(
        new AbtCanEvent(AbtCanFrames::ORVEVENT_ABT_FROM_DISPLAY,
                        AbtCanFrame(new std::vector<unsigned char>(frame)), static_cast<int>(frame.size())));
    s_Receiver.receiveEvent(event);
    s_Queue.clear();
    s_Bus.clearSent();
    return 0;
}
