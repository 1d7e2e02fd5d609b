#ifndef KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLER_TOUCHCONTROLLERUPDATESTM_H
#define KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLER_TOUCHCONTROLLERUPDATESTM_H

#include "foundation/stm/TableStateMachine.h"

#include <cstdint>

namespace orv::velmora::system::swdownload::device::stm::touchcontroller
{

class Data;
class Parameter;

/**
 * The firmware update of the touch controller, answer by answer: ready, flash reset (with
 * status C0), command 08 (with status 80), then each frame's blocks, its end block and the
 * status reports 02 and 04; after the last frame the initialisation and a final ready. A frame
 * whose status reports do not come is sent again after the boot loader state answer. Every
 * wait has a retry budget in Data; an exhausted one, or an event without a transition, ends
 * the update with RESULT_FAILURE.
 */
class TouchControllerUpdateStm : public orv::common::stm::TableStateMachine<Data, Parameter, 24, 3>
{
public:
    struct EventEnum
    {
        virtual ~EventEnum() = default;
        enum e : orv::common::stm::EventId
        {
            EVT_FLASH_RESET_DONE = 1,
            EVT_FRAME_PROGRAMMED = 2,
            EVT_BLOCK_COLLECTED = 3,
            EVT_INIT_DONE = 4,
            EVT_READY = 5,
            EVT_COMMAND08_DONE = 6,
            EVT_START = 8,
            EVT_TIMEOUT = 9,
            EVT_STATUS_02 = 10,
            EVT_STATUS_04 = 11,
            EVT_STATUS_80 = 12,
            EVT_STATUS_C0 = 13,
        };
    };
    /// The pause before every initialisation request.
    static constexpr uint32_t INIT_PAUSE_MS = 1000;

    explicit TouchControllerUpdateStm(Data* pDataPool);
};

} // namespace orv::velmora::system::swdownload::device::stm::touchcontroller

#endif
