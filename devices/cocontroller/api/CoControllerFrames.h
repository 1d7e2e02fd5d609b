#ifndef KARVEX_DEVICES_COCONTROLLER_API_COCONTROLLERFRAMES_H
#define KARVEX_DEVICES_COCONTROLLER_API_COCONTROLLERFRAMES_H

#include "bus/event/OrvEvent.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace orv::carcom::common
{
/// Both carry a frame and an int: the frame's length towards a controller, unused back.
/// Every front-panel controller (front, touch, proximity) answers in the same event.
constexpr uint32_t ORVEVENT_CARCOM_FRONT_UPDATER_CMD = 0x08091601;
constexpr uint32_t ORVEVENT_CARCOM_FRONT_FRONT_CMD = 0x08091602;
} // namespace orv::carcom::common

namespace orv::velmora::system::swdownload::device
{

using CoControllerFrame = orv::common::types::SmartPtr<std::vector<unsigned char>>;
/// The event of both ids above.
using CoControllerEvent = orv::communication::event::OrvTemplateEvent2<CoControllerFrame, int>;

struct CoControllerFrames
{
    /// The longest wait for a controller's answer.
    static constexpr uint32_t REPLY_TIMEOUT_MS = 3000;
    /// Patterns shorter than this match a frame's beginning, longer ones the whole frame.
    static constexpr size_t PREFIX_PATTERN_LIMIT = 4;

    /**
     * Whether a received frame is the awaited one: a pattern of fewer than
     * PREFIX_PATTERN_LIMIT bytes must equal the frame's first bytes (an empty pattern matches
     * every frame), a longer one the whole frame.
     */
    static bool isExpectedFrame(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& expected);

    /// A new shared frame of these bytes.
    static CoControllerFrame frameOf(const std::vector<uint8_t>& bytes);

    /// The request event carrying this frame to a controller, with its length.
    static orv::communication::event::OrvEventPtr requestOf(const CoControllerFrame& frame);

    /// A controller's answer event read from the bus; none for any other id (the receivers
    /// are registered for that id alone).
    static orv::communication::event::OrvEventPtr answerFrom(orv::common::ipc::RpcBuffer& buffer);
};

} // namespace orv::velmora::system::swdownload::device

#endif
