#ifndef KARVEX_DEVICES_COCONTROLLER_PROXCONTROLLER_PROXIMITYCONTROLLERUPDATESTM_H
#define KARVEX_DEVICES_COCONTROLLER_PROXCONTROLLER_PROXIMITYCONTROLLERUPDATESTM_H

#include "foundation/stm/TableStateMachine.h"

#include <cstdint>

namespace orv::velmora::system::swdownload::device::stm::proxcontroller
{

class Data;
class Parameter;

/**
 * The firmware update of the proximity controller, answer by answer: a flash-reset phase
 * (ready, then steps 1, 2, 3 and 4) and a programming phase (each frame written and read
 * back, re-initialisation steps 1 and 2, ready). Every wait has a retry budget in Data; an
 * exhausted one, or an event without a transition, ends the update with RESULT_FAILURE.
 */
class ProximityControllerUpdateStm : public orv::common::stm::TableStateMachine<Data, Parameter, 24, 3>
{
public:
    struct EventEnum
    {
        virtual ~EventEnum() = default;
        enum e : orv::common::stm::EventId
        {
            EVT_READY = 1,
            EVT_REINIT_STEP2_DONE = 2,
            EVT_FRAME_PROGRAMMED = 3,
            EVT_FRAME_WRITTEN = 4,
            EVT_FLASH_RESET_STEP4_DONE = 5,
            EVT_FLASH_RESET_STEP3_DONE = 6,
            EVT_FLASH_RESET_STEP1_DONE = 7,
            EVT_REINIT_STEP1_DONE = 8,
            EVT_FLASH_RESET_STEP2_DONE = 9,
            EVT_START = 10,
            EVT_TIMEOUT = 11,
        };
    };
    explicit ProximityControllerUpdateStm(Data* pDataPool);
};

} // namespace orv::velmora::system::swdownload::device::stm::proxcontroller

#endif
