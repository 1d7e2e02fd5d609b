/*
 * Holds the table of MOST messages, answers lookups in it and issues the manager's message
 * numbers. A lookup computes the row from the id instead of searching, so table order and id range
 * belong together. The opType check builds on that lookup. The number sequence is separate: a pure
 * successor rule, and a locked counter that applies it.
 */
#include "devices/most/api/MostMessages.h"

#include <mutex>

namespace orv::carcom::mostswdl
{

namespace
{
using namespace MostEventId;
using namespace OpType;

constexpr uint32_t UNASSIGNED = 10529;
} // namespace

// Rows must stay in id order with 10529 as the only gap, or findMostEvent returns the wrong entry.
// The last number must equal the count of opTypes listed: unused slots are 0, which is also SET,
// so a count too high would accept Set.
const MostEventInfo MOST_EVENTS[] = {
    {Notification_FB, "Notification_FB", Notification_MGR, {SET}, 1},
    {Notification_MGR, "Notification_MGR", NONE, {}, 0},
    {DeviceDescription_FB, "DeviceDescription_FB", DeviceDescription_MGR, {SET, GET, ERROR}, 3},
    {DeviceDescription_MGR, "DeviceDescription_MGR", NONE, {}, 0},
    {DownloadControl_FB, "DownloadControl_FB", DownloadControl_MGR, {}, 0},
    {DownloadControl_MGR, "DownloadControl_MGR", NONE, {}, 0},
    {DownloadStatus_FB, "DownloadStatus_FB", DownloadStatus_MGR, {SET_GET}, 1},
    {DownloadStatus_MGR, "DownloadStatus_MGR", NONE, {}, 0},
    {DeviceReadyState_FB, "DeviceReadyState_FB", DeviceReadyState_MGR, {SET_GET}, 1},
    {DeviceReadyState_MGR, "DeviceReadyState_MGR", NONE, {}, 0},
    {MetaInfo_FB, "MetaInfo_FB", MetaInfo_MGR, {GET}, 1},
    {MetaInfo_MGR, "MetaInfo_MGR", NONE, {}, 0},
    {OpenFile_FB, "OpenFile_FB", OpenFile_MGR, {START_RESULT_ACK}, 1},
    {OpenFile_MGR, "OpenFile_MGR", NONE, {}, 0},
    {OpenSystemFile_FB, "OpenSystemFile_FB", OpenSystemFile_MGR, {START_RESULT_ACK}, 1},
    {OpenSystemFile_MGR, "OpenSystemFile_MGR", NONE, {}, 0},
    {CloseFile_FB, "CloseFile_FB", CloseFile_MGR, {START_RESULT_ACK}, 1},
    {CloseFile_MGR, "CloseFile_MGR", NONE, {}, 0},
    {GetBlockEx_FB, "GetBlockEx_FB", GetBlockEx_MGR, {START_RESULT_ACK}, 1},
    {GetBlockEx_MGR, "GetBlockEx_MGR", NONE, {}, 0},
    {UserInfo_FB, "UserInfo_FB", UserInfo_MGR, {SET}, 1},
    {UserInfo_MGR, "UserInfo_MGR", NONE, {}, 0},
    {ProgressBar_FB, "ProgressBar_FB", ProgressBar_MGR, {SET}, 1},
    {ProgressBar_MGR, "ProgressBar_MGR", NONE, {}, 0},
    {DownloadVersion_FB, "DownloadVersion_FB", DownloadVersion_MGR, {}, 0},
    {DownloadVersion_MGR, "DownloadVersion_MGR", NONE, {}, 0},
    {KeepAlive_FB, "KeepAlive_FB", KeepAlive_MGR, {START_ACK}, 1},
    {KeepAlive_MGR, "KeepAlive_MGR", NONE, {}, 0},
    {FlashTimeout_FB, "FlashTimeout_FB", FlashTimeout_MGR, {START_RESULT_ACK}, 1},
    {FlashTimeout_MGR, "FlashTimeout_MGR", NONE, {}, 0},
    {ErrorInfo_FB, "ErrorInfo_FB", ErrorInfo_MGR, {SET}, 1},
    {ErrorInfo_MGR, "ErrorInfo_MGR", NONE, {}, 0},
    {DownloadManagerAvailability_FB,
     "DownloadManagerAvailability_FB",
     DownloadManagerAvailability_MGR,
     {DONT_CARE},
     1},
    {DownloadManagerAvailability_MGR, "DownloadManagerAvailability_MGR", NONE, {}, 0},
    {FBlockApplicationStatus_FB, "FBlockApplicationStatus_FB", FBlockApplicationStatus_MGR, {DONT_CARE}, 1},
    {FBlockApplicationStatus_MGR, "FBlockApplicationStatus_MGR", NONE, {}, 0},
};

const std::size_t MOST_EVENT_COUNT = sizeof(MOST_EVENTS) / sizeof(MOST_EVENTS[0]);

// Ids past the gap move down one row: 10515 gives row 18, 10530 gives 10530 - 10497 - 1 = 32, and
// 10533 gives 35, the last.
const MostEventInfo* findMostEvent(uint32_t id)
{
    if (id < FIRST || id > LAST || id == UNASSIGNED)
    {
        return nullptr;
    }
    // The table runs through every id but the unassigned one.
    const std::size_t index = id - FIRST - (id > UNASSIGNED ? 1 : 0);
    return &MOST_EVENTS[index];
}

// False for an unassigned id, and also for a known id whose count is 0, such as DownloadControl_FB
// and the "_MGR" ids.
bool isMostOpTypeAccepted(uint32_t id, uint8_t opType)
{
    const MostEventInfo* pInfo = findMostEvent(id);
    if (pInfo == nullptr)
    {
        return false;
    }
    for (uint8_t i = 0; i < pInfo->acceptedOpTypeCount; ++i)
    {
        if (pInfo->acceptedOpTypes[i] == opType)
        {
            return true;
        }
    }
    return false;
}

// 0xFFFFFFFD is followed by 0xFFFFFFFE, and that by 0x80000000, so 0xFFFFFFFF is not issued. A
// value below the range, such as 5, also leads to 0x80000000.
uint32_t mostMsgIdAfter(uint32_t current)
{
    return (current < 0x80000000u || current >= 0xFFFFFFFEu) ? 0x80000000u : current + 1;
}

uint32_t nextMostMsgId()
{
    static std::mutex s_Mutex; // guards s_Next
    static uint32_t s_Next = 0x80000000u;
    std::lock_guard<std::mutex> lock(s_Mutex);
    // Taking the number and advancing happen under one lock, so two threads cannot get the same
    // one before the sequence wraps.
    const uint32_t issued = s_Next;
    s_Next = mostMsgIdAfter(issued);
    return issued;
}

} // namespace orv::carcom::mostswdl
