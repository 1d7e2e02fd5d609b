#ifndef KARVEX_DEVICES_MOST_STM_DEVICE_MOSTDEVICESTM_H
#define KARVEX_DEVICES_MOST_STM_DEVICE_MOSTDEVICESTM_H

#include "foundation/stm/TableStateMachine.h"

#include <cstdint>

namespace orv::velmora::system::swdownload::device::most::stm::device
{

class Data;
class Parameter;

/**
 * The machine that follows one MOST device through its update: the download states it
 * reports, the request for the download slot, the offer and its answer, the supervision of a
 * running download (keep-alive, flash time-outs) and the end of each module. Its data pool is
 * the device's Data; it runs on the MOST thread only.
 */
class MostDeviceStm : public orv::common::stm::TableStateMachine<Data, Parameter, 27, 5>
{
public:
    struct EventEnum
    {
        enum e : orv::common::stm::EventId
        {
            EVT_START_FLASH_TIMEOUT = 1,
            EVT_STOP_FLASH_TIMEOUT = 2,
            EVT_EXTERN_ABORT_DOWNLOAD = 3,
            EVT_EXTERN_DOWNLOAD_AVAILABLE = 4,
            EVT_MGR_NOTIFICATION_START_DOWNLOAD = 5,
            EVT_DOWNLOAD_STATE_NORMAL = 6,
            EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD = 7,
            EVT_DOWNLOAD_STATE_DOWNLOAD_MODE = 8,
            EVT_DOWNLOAD_STATE_DOWNLOADING = 9,
            EVT_DOWNLOAD_STATE_DOWNLOAD_FINISHED = 10,
            EVT_DOWNLOAD_STATE_REBOOTING = 11,
            EVT_INFO_KEEP_ALIVE = 12,
            EVT_INFO_COMMUNICATION_TIMEOUT = 13,
            EVT_INFO_DEVICE_NOT_READY = 14,
            EVT_INFO_DEVICE_READY = 15,
            EVT_INFO_NOTIFICATION = 16,
            EVT_REQ_GET_DEVICE_DESCRIPTION = 17,
            EVT_REQ_OPEN_SYSTEM_FILE = 18,
            EVT_REQ_GET_BLOCK_EX = 19,
            EVT_REQ_CLOSE_FILE = 20,
            EVT_REQ_SET_PROGRESS_BAR = 21,
            EVT_REQ_SET_USER_INFO = 22,
            EVT_INFO_MGR_ERROR = 23,
        };
    };

    explicit MostDeviceStm(Data* pDataPool);

    /// "EVT_INFO_KEEP_ALIVE"; "(unknown event)" for an id without a name.
    static const char* getEventName(orv::common::stm::EventId event);
    /// "MostDeviceStm_Default_Normal"; "(unknown state)" for an id without a name.
    static const char* getStateName(orv::common::stm::StateId state);
};

} // namespace orv::velmora::system::swdownload::device::most::stm::device

#endif
