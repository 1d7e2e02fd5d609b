/*
 * Builds the frames and request events sent to the front-panel controllers, reads their answer
 * events from the bus and compares answers with an awaited pattern; it keeps no state of its own.
 */
#include "devices/cocontroller/api/CoControllerFrames.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::device
{

bool CoControllerFrames::isExpectedFrame(const std::vector<uint8_t>& frame,
                                         const std::vector<uint8_t>& expected)
{
    if (expected.size() < PREFIX_PATTERN_LIMIT)
    {
        // The size is tested first because std::equal reads as many bytes from the frame as the
        // pattern has. The pattern 05 10 matches 05 10 00, but not a lone 05.
        return frame.size() >= expected.size() && std::equal(expected.begin(), expected.end(), frame.begin());
    }
    return frame == expected;
}

CoControllerFrame CoControllerFrames::frameOf(const std::vector<uint8_t>& bytes)
{
    return CoControllerFrame(new std::vector<unsigned char>(bytes));
}

orv::communication::event::OrvEventPtr CoControllerFrames::requestOf(const CoControllerFrame& frame)
{
    // An empty pointer still gives an event, with length 0.
    const int length = frame ? static_cast<int>(frame->size()) : 0;
    return orv::communication::event::OrvEventPtr(
        new CoControllerEvent(orv::carcom::common::ORVEVENT_CARCOM_FRONT_UPDATER_CMD, frame, length));
}

orv::communication::event::OrvEventPtr CoControllerFrames::answerFrom(orv::common::ipc::RpcBuffer& buffer)
{
    // Reading the id consumes it, so the event's fields come next in the buffer.
    const auto id = static_cast<uint32_t>(buffer.getInt());
    orv::communication::event::OrvEventPtr event;
    if (id != orv::carcom::common::ORVEVENT_CARCOM_FRONT_FRONT_CMD)
    {
        return event;
    }
    event.reset(new CoControllerEvent(id));
    buffer >> *event;
    return event;
}

} // namespace orv::velmora::system::swdownload::device
