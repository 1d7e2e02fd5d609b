#ifndef KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTM_H
#define KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTM_H

#include "devices/can/extcan/ExtCanStmParameter.h"
#include "foundation/stm/TableStateMachine.h"
#include "platform/common/messaging/MessageQueue.h"

#include <cstdint>
#include <memory>

namespace orv::velmora::system::swdownload::device::stm::extcan
{

class ExtCanStmData;

/**
 * The extended-CAN protocol with the display: synchronising after every start of the
 * display, download mode and download available on the unit's request, the description,
 * file and block requests while the display downloads, and its finishing, aborting and
 * rebooting. Events come from the display's frames and from the device; an event no state
 * takes goes to handleError.
 */
class ExtCanStm : public orv::common::stm::TableStateMachine<ExtCanStmData, ExtCanStmParameter, 21, 3>
{
public:
    struct EventEnum
    {
        enum e : orv::common::stm::EventId
        {
            EVT_CLIENT_DEV_DES_GET = 1,
            EVT_CLIENT_DEV_DES_SET = 2,
            EVT_CLIENT_ERROR_INFO = 3,
            EVT_CLIENT_NOTIFICATION = 4,
            EVT_CLIENT_PROGRESS_BAR = 5,
            EVT_CLIENT_CLOSE_FILE = 6,
            EVT_CLIENT_GET_BLOCK_EX = 7,
            EVT_CLIENT_MOST_STABLE_REQUEST = 8,
            EVT_CLIENT_OPEN_SYS_FILE = 9,
            EVT_CLIENT_STATUS_DOWNLOADING = 10,
            EVT_CLIENT_STATUS_DOWNLOAD_ABORTED = 11,
            EVT_CLIENT_STATUS_DOWNLOAD_FINISHED = 12,
            EVT_CLIENT_STATUS_DOWNLOAD_MODE = 13,
            EVT_CLIENT_STATUS_NORMAL_OPERATION = 14,
            EVT_CLIENT_STATUS_REBOOTING = 15,
            EVT_CLIENT_STATUS_WAITING_FOR_DL = 16,
            EVT_SERVER_ABORT = 17,
            EVT_SERVER_DOWNLOAD_AVAILABLE = 18,
            EVT_SERVER_DOWNLOAD_MODE = 19,
            EVT_CLIENT_PROTOCOL_ERROR = 20,
            EVT_SERVER_DOWNLOAD_END = 21,
        };
    };
    struct StateEnum
    {
        enum e : orv::common::stm::StateId
        {
            Active = 1,
            Aborting = 2,
            Aborted = 3,
            DownloadAvailable = 4,
            DownloadMode = 5,
            Downloading = 6,
            WaitingForFile = 7,
            FileOpen = 8,
            DownloadFinishedJunction = 9,
            DownloadRebootJunction = 10,
            NormalOperation = 11,
            Startup = 12,
            WaitingForRestart = 13,
            WaitingForNotification = 14,
            WaitingForDownloadMode = 15,
            WaitingForNormalOperation = 16,
            RebootFlagChoice = 17,
            RestartJunction = 18,
            DownloadModeJunction = 19,
            NormalOperationJunction = 20,
            DownloadChoice = 21,
        };
    };
    /// One queued event; the queue owns its parameter.
    struct SQueueData
    {
        std::shared_ptr<orv::common::stm::IEventParameter> parameter;
        int event;
    };
    using Queue = orv::common::messaging::MessageQueue<SQueueData>;

    explicit ExtCanStm(ExtCanStmData* pDataPool);

    /// The name of a state (for traces), "?" for an id outside the table.
    static const char* getStateName(orv::common::stm::StateId state);
};

} // namespace orv::velmora::system::swdownload::device::stm::extcan

#endif
