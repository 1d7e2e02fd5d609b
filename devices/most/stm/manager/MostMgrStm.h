#ifndef KARVEX_DEVICES_MOST_STM_MANAGER_MOSTMGRSTM_H
#define KARVEX_DEVICES_MOST_STM_MANAGER_MOSTMGRSTM_H

#include "foundation/stm/TableStateMachine.h"

#include <cstdint>

namespace orv::velmora::system::swdownload::device::most::stm::manager
{

class Data;
class Parameter;

/**
 * The machine of the MOST download manager: it follows the ring's function block, brings all
 * devices into the mode download control asks for and waits until each reported it, registers
 * the devices that describe themselves and hands the download slot to one device at a time.
 * Its data pool is the manager's Data; it runs on the MOST thread only.
 */
class MostMgrStm : public orv::common::stm::TableStateMachine<Data, Parameter, 37, 4>
{
public:
    struct EventEnum
    {
        enum e : orv::common::stm::EventId
        {
            EVT_DEVICE_STATE = 1,
            EVT_EXTERN_DOWNLOAD_MODE = 2,
            EVT_FBLOCK_AVAILABLE = 3,
            EVT_FBLOCK_NOT_AVAILABLE = 4,
            EVT_GET_DEVICE_DESCRIPTION = 5,
            EVT_VERSION_ERROR = 6,
            EVT_INFO_NOTIFICATION = 7,
            EVT_EXTERN_DOWNLOAD_FINISHED = 8,
            EVT_DEVICE_REQ_DOWNLOAD_AVAILABLE = 9,
            EVT_EXTERN_DOWNLOAD_ABORT = 10,
            EVT_EXTERN_START_APPLICATION = 11,
            EVT_EXTERN_REBOOT = 12,
            EVT_USER_INPUT_ABORT = 13,
            EVT_USER_INPUT_RETRY = 14,
            EVT_USER_INPUT_SKIP = 15,
            EVT_USER_INPUT_TIMEOUT = 16,
        };
    };

    explicit MostMgrStm(Data* pDataPool);

    /// "EVT_DEVICE_STATE"; "(unknown event ID)" for an id without a name.
    static const char* getEventName(orv::common::stm::EventId event);
    /// "MostMgrStm_FBlockAvailable"; "(unknown state ID)" for an id without a name.
    static const char* getStateName(orv::common::stm::StateId state);
};

} // namespace orv::velmora::system::swdownload::device::most::stm::manager

#endif
