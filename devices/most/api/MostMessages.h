#ifndef KARVEX_DEVICES_MOST_API_MOSTMESSAGES_H
#define KARVEX_DEVICES_MOST_API_MOSTMESSAGES_H

#include "bus/carcom/CarComEvents.h"
#include "devices/most/api/CSwdIpcEvent.h"
#include "devices/most/api/CSwdMOSTString.h"
#include "devices/most/api/MostDataBlock.h"
#include "devices/most/api/MostSwInfo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/**
 * The MOST software-download message catalogue: ids, operation types, payload types, error
 * pairs and the table of every message with its name, partner and accepted operation types.
 * The product (manager and devices) and the MOST device stand-in both speak from it.
 *
 * A message travels as the byte block of one vehicle-communication event whose id is the
 * message id ORed with 0x08FF0000. "_FB" messages come from a device's function block,
 * "_MGR" messages from the download manager; an answer goes under the partner id of the
 * message it answers and repeats its msgId.
 */
namespace orv::carcom::mostswdl
{

namespace MostEventId
{
constexpr uint32_t NONE = 0x2900; // no message, no partner
constexpr uint32_t FIRST = 10497;
constexpr uint32_t LAST = 10533;

constexpr uint32_t Notification_FB = 10497;
constexpr uint32_t Notification_MGR = 10498;
constexpr uint32_t DeviceDescription_FB = 10499;
constexpr uint32_t DeviceDescription_MGR = 10500;
constexpr uint32_t DownloadControl_FB = 10501;
constexpr uint32_t DownloadControl_MGR = 10502;
constexpr uint32_t DownloadStatus_FB = 10503;
constexpr uint32_t DownloadStatus_MGR = 10504;
constexpr uint32_t DeviceReadyState_FB = 10505;
constexpr uint32_t DeviceReadyState_MGR = 10506;
constexpr uint32_t MetaInfo_FB = 10507;
constexpr uint32_t MetaInfo_MGR = 10508;
constexpr uint32_t OpenFile_FB = 10509;
constexpr uint32_t OpenFile_MGR = 10510;
constexpr uint32_t OpenSystemFile_FB = 10511;
constexpr uint32_t OpenSystemFile_MGR = 10512;
constexpr uint32_t CloseFile_FB = 10513;
constexpr uint32_t CloseFile_MGR = 10514;
constexpr uint32_t GetBlockEx_FB = 10515;
constexpr uint32_t GetBlockEx_MGR = 10516;
constexpr uint32_t UserInfo_FB = 10517;
constexpr uint32_t UserInfo_MGR = 10518;
constexpr uint32_t ProgressBar_FB = 10519;
constexpr uint32_t ProgressBar_MGR = 10520;
constexpr uint32_t DownloadVersion_FB = 10521;
constexpr uint32_t DownloadVersion_MGR = 10522;
constexpr uint32_t KeepAlive_FB = 10523;
constexpr uint32_t KeepAlive_MGR = 10524;
constexpr uint32_t FlashTimeout_FB = 10525;
constexpr uint32_t FlashTimeout_MGR = 10526;
constexpr uint32_t ErrorInfo_FB = 10527;
constexpr uint32_t ErrorInfo_MGR = 10528;
// 10529 is not assigned; from here on the "_FB" ids are the even ones.
constexpr uint32_t DownloadManagerAvailability_FB = 10530;
constexpr uint32_t DownloadManagerAvailability_MGR = 10531;
constexpr uint32_t FBlockApplicationStatus_FB = 10532;
constexpr uint32_t FBlockApplicationStatus_MGR = 10533;

/// The vehicle-communication service's notice of an event it could not deliver: two ints,
/// the lost event's id and an error code; no MOST header.
constexpr uint32_t LOST_EVENT_NOTICE = orv::carcom::interface::CarCom::LOST_EVENT_NOTICE;
} // namespace MostEventId

namespace OpType
{
constexpr uint8_t SET = 0;
constexpr uint8_t GET = 1;
constexpr uint8_t SET_GET = 2;
constexpr uint8_t START_RESULT_ACK = 6;
constexpr uint8_t START_ACK = 8;
constexpr uint8_t ERROR_ACK = 9;
constexpr uint8_t PROCESSING_ACK = 10;
constexpr uint8_t STATUS = 12;
constexpr uint8_t RESULT_ACK = 13;
constexpr uint8_t ERROR = 15;
constexpr uint8_t DONT_CARE = 255;
} // namespace OpType

/// Header addresses of the manager's broadcasts.
namespace MostAddress
{
constexpr uint16_t AVAILABILITY_BROADCAST = 0x3FF;
constexpr uint16_t CONTROL_BROADCAST = 0xFFF;
constexpr const char* CONTROL_BROADCAST_NAME = "BROADCAST";
} // namespace MostAddress

/// The command of DownloadControl_MGR.
namespace DownloadCommand
{
constexpr uint8_t NORMAL_OPERATION = 0;
constexpr uint8_t DOWNLOAD_MODE = 1;
constexpr uint8_t DOWNLOAD_AVAILABLE = 2;
constexpr uint8_t DOWNLOAD_ABORTED = 3;
constexpr uint8_t START_APPLICATION = 7;
} // namespace DownloadCommand

/// The downloadState of DownloadStatus_FB.
namespace MostDownloadState
{
constexpr uint8_t NORMAL_OPERATION = 0;
constexpr uint8_t DOWNLOAD_MODE = 1;
constexpr uint8_t WAITING_FOR_DOWNLOAD = 2;
constexpr uint8_t DOWNLOADING = 3;
constexpr uint8_t REBOOTING = 5;
constexpr uint8_t DOWNLOAD_FINISHED = 6;
constexpr uint8_t DOWNLOAD_ABORTED = 7;
constexpr uint8_t NAVIGATION_DOWNLOAD_REQUESTED = 8;
constexpr uint8_t NONE = 255;
} // namespace MostDownloadState

/// The readyState of DeviceReadyState_FB.
namespace MostReadyState
{
constexpr uint8_t READY = 0;
constexpr uint8_t NOT_READY = 1;
} // namespace MostReadyState

/// The userInfo code of UserInfo_FB.
namespace MostUserInfo
{
constexpr uint8_t READING_BLOCK = 0;
constexpr uint8_t ERASING_FLASH = 1;
constexpr uint8_t PROGRAMMING_FLASH = 2;
constexpr uint8_t CALCULATING_CHECKSUM = 3;
constexpr uint8_t FREE_TEXT = 255;
} // namespace MostUserInfo

/// fileType of OpenSystemFile_FB: the module's bootloader file; any other value asks for
/// its application file.
constexpr uint8_t MOST_FILE_TYPE_BOOTLOADER = 1;

/// The largest message: its eventSize, header included, is 16 bits.
constexpr uint32_t MOST_MESSAGE_MAX_SIZE = 0xFFFF;
/// The most file bytes one GetBlockEx_MGR carries: the largest message less the header and
/// the five integer fields before the block, which goes without a count.
constexpr uint16_t MOST_MAX_BLOCK_DATA =
    static_cast<uint16_t>(MOST_MESSAGE_MAX_SIZE - CSwdIpcEventHeader::SIZE -
                          5 * orv::communication::event::FieldCoding<uint32_t>::MIN_BYTES);

/// A MOST error code and its information byte, as an Error or ErrorAck answer carries them.
struct MostErrorPair
{
    uint8_t code;
    uint8_t info;
};

namespace MostError
{
constexpr MostErrorPair PROCESSING_FAILED{0x42, 0x01};
constexpr MostErrorPair UNKNOWN_DEVICE{0x06, 0x02};
constexpr MostErrorPair OPEN_FILE_FAILED{0x20, 0x21};
constexpr MostErrorPair CLOSE_FILE_FAILED{0x20, 0x22};
constexpr MostErrorPair GET_BLOCK_FAILED{0x20, 0x23};
constexpr MostErrorPair GET_META_INFO_FAILED{0x20, 0x20};
constexpr MostErrorPair OP_TYPE_NOT_ALLOWED{0x04, 0x01};
} // namespace MostError

/// The device ids a Notification_FB carries behind its fields: one int each, no count.
struct MostDeviceIdList
{
    std::vector<uint16_t> ids;
};

/**
 * A message followed by data that its own fields do not describe (the module list of a
 * DeviceDescription_FB, the device ids of a Notification_FB): how a device sends them, and
 * how a device reads a message whose last field runs to the end.
 */
template <class Message, class Tail> class TSwdIpcEventWithTail : public Message
{
public:
    explicit TSwdIpcEventWithTail(uint32_t eventId) : Message(eventId), m_Tail() {}
    template <class... Ts>
    TSwdIpcEventWithTail(uint32_t eventId, const Tail& tail, const Ts&... values)
        : Message(eventId, values...), m_Tail(tail)
    {
    }

    void serialize(orv::common::ipc::RpcBuffer& buffer) const override
    {
        Message::serialize(buffer);
        orv::communication::event::FieldCoding<Tail>::write(buffer, m_Tail);
    }
    void deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        Message::deserialize(buffer);
        orv::communication::event::FieldCoding<Tail>::read(buffer, m_Tail);
    }

    const Tail& getTail() const { return m_Tail; }

private:
    Tail m_Tail;
};

/// Message types, by the catalogue's names. Several "_MGR" ids travel in more than one form.
namespace msg
{
using MostSwInfo = orv::velmora::system::swdownload::device::most::MostSwInfo;
using MostSwInfoList = orv::velmora::system::swdownload::device::most::MostSwInfoList;
using MostDataBlock = orv::velmora::system::swdownload::device::most::MostDataBlock;

// From a device. Notification_FB carries devicesCount u16 device ids behind its fields;
// DeviceDescription_FB its modules as a MostSwInfo list.
using Notification_FB = TSwdIpcEvent2<uint16_t /*functionID*/, uint8_t /*devicesCount*/>;
using DeviceDescription_FB =
    TSwdIpcEvent6<CSwdMOSTString /*deviceName*/, uint8_t /*hardwareInstance*/, uint8_t /*language*/,
                  uint8_t /*channel*/, uint16_t /*maxBlockSize*/, uint8_t /*moduleCount*/>;
using DownloadStatus_FB = TSwdIpcEvent2<CSwdMOSTString /*deviceName*/, uint8_t /*downloadState*/>;
using DeviceReadyState_FB =
    TSwdIpcEvent3<CSwdMOSTString /*deviceName*/, uint8_t /*hardwareInstance*/, uint8_t /*readyState*/>;
using MetaInfo_FB =
    TSwdIpcEvent5<CSwdMOSTString /*deviceName*/, CSwdMOSTString /*moduleName*/, uint8_t /*hardwareIndex*/,
                  CSwdMOSTString /*section*/, CSwdMOSTString /*tagName*/>;
using OpenFile_FB =
    TSwdIpcEvent5<uint16_t /*senderHandle*/, CSwdMOSTString /*deviceName*/, CSwdMOSTString /*moduleName*/,
                  uint8_t /*hardwareIndex*/, CSwdMOSTString /*fileName*/>;
using OpenSystemFile_FB =
    TSwdIpcEvent5<uint16_t /*senderHandle*/, CSwdMOSTString /*deviceName*/, CSwdMOSTString /*moduleName*/,
                  uint8_t /*hardwareIndex*/, uint8_t /*fileType*/>;
using CloseFile_FB = TSwdIpcEvent2<uint16_t /*senderHandle*/, uint16_t /*fileHandle*/>;
using GetBlockEx_FB =
    TSwdIpcEvent3<uint16_t /*senderHandle*/, uint16_t /*fileHandle*/, uint32_t /*filePosition*/>;
using UserInfo_FB = TSwdIpcEvent2<uint8_t /*userInfo*/, CSwdMOSTString /*text*/>;
using ProgressBar_FB = TSwdIpcEvent1<signed char /*progressPercent*/>;
using KeepAlive_FB = TSwdIpcEvent1<uint16_t /*senderHandle*/>;
using FlashTimeout_FB = TSwdIpcEvent2<uint16_t /*senderHandle*/, uint16_t /*timeout in s*/>;
using ErrorInfo_FB = TSwdIpcEvent1<uint8_t /*errorCode*/>;
using DownloadManagerAvailability_FB = CSwdIpcEvent;
using FBlockApplicationStatus_FB = TSwdIpcEvent2<uint8_t /*ringState*/, uint8_t /*demoMode*/>;
// As a device sends them, with what follows the fields.
using NotificationWithDevices_FB = TSwdIpcEventWithTail<Notification_FB, MostDeviceIdList>;
using DeviceDescriptionWithModules_FB = TSwdIpcEventWithTail<DeviceDescription_FB, MostSwInfoList>;

// From the manager.
using DeviceDescription_MGR = TSwdIpcEvent1<MostSwInfoList>; // Status: the modules to download
using DownloadControl_MGR =
    TSwdIpcEvent3<CSwdMOSTString /*deviceName*/, uint16_t /*deviceId*/, uint8_t /*command*/>;
using DownloadStatus_MGR = TSwdIpcEvent1<uint16_t /*downloadState*/>;
using DeviceReadyState_MGR = TSwdIpcEvent3<CSwdMOSTString, uint8_t, uint8_t>; // empty name, 0, 0
using MetaInfo_MGR = TSwdIpcEvent2<CSwdMOSTString /*tagName*/, CSwdMOSTString /*value*/>;
using OpenFile_MGR = TSwdIpcEvent3<uint16_t /*senderHandle*/, uint16_t /*fileHandle*/, uint32_t /*fileSize*/>;
using OpenSystemFile_MGR = OpenFile_MGR;
using CloseFile_MGR = TSwdIpcEvent2<uint16_t /*senderHandle*/, bool /*success*/>;
using GetBlockEx_MGR =
    TSwdIpcEvent6<uint16_t /*senderHandle*/, uint16_t /*fileHandle*/, uint32_t /*filePosition*/,
                  uint8_t /*channel*/, uint16_t /*blockSize*/, MostDataBlock /*data*/>;
using KeepAlive_MGR = TSwdIpcEvent1<uint16_t /*senderHandle*/>;
using FlashTimeout_MGR = TSwdIpcEvent2<uint16_t /*senderHandle*/, uint16_t /*always 1*/>;
using DownloadManagerAvailability_MGR = TSwdIpcEvent1<uint8_t /*available*/>;
using FBlockApplicationStatus_MGR = TSwdIpcEvent1<uint8_t /*always 0*/>;

// Generic answers under the partner id of the request.
using Acknowledge_MGR = CSwdIpcEvent;              // the request's opType
using ProcessingAck_MGR = TSwdIpcEvent1<uint16_t>; // opType 10: senderHandle
using ErrorAck_MGR =
    TSwdIpcEvent3<uint16_t, uint8_t, uint8_t>; // opType 9 (15 with 0 first): handle, code, info
} // namespace msg

/// One message id of the catalogue.
struct MostEventInfo
{
    uint32_t id;
    const char* name;
    uint32_t partner;            // the id of the manager's answer; NONE for "_MGR" ids
    uint8_t acceptedOpTypes[3];  // opTypes the manager accepts from a device
    uint8_t acceptedOpTypeCount; // 0: the manager handles no form of it
};

/// Every assigned id, ordered by id.
extern const MostEventInfo MOST_EVENTS[];
extern const std::size_t MOST_EVENT_COUNT;

/// The catalogue entry of the id, or null for an id that is not assigned.
const MostEventInfo* findMostEvent(uint32_t id);

/// Whether the manager accepts a message of that id with that opType from a device.
bool isMostOpTypeAccepted(uint32_t id, uint8_t opType);

/// The number the manager's next message of its own takes: from 0x80000000 to 0xFFFFFFFE,
/// then again 0x80000000; process-wide and guarded by its own lock.
uint32_t nextMostMsgId();
/// The rule: the number issued after current.
uint32_t mostMsgIdAfter(uint32_t current);

} // namespace orv::carcom::mostswdl

namespace orv::communication::event
{
template <> struct FieldCoding<orv::carcom::mostswdl::MostDeviceIdList>
{
    static constexpr uint32_t MIN_BYTES = 0;
    static void write(orv::common::ipc::RpcBuffer& buffer,
                      const orv::carcom::mostswdl::MostDeviceIdList& value)
    {
        for (const uint16_t id : value.ids)
        {
            buffer.storeInt(id);
        }
    }
    // Every whole int left; the receiving manager also stops at the announced count.
    static void read(orv::common::ipc::RpcBuffer& buffer, orv::carcom::mostswdl::MostDeviceIdList& value)
    {
        value.ids.clear();
        while (buffer.getRemainingSize() >= 4)
        {
            value.ids.push_back(static_cast<uint16_t>(buffer.getInt()));
        }
    }
};
} // namespace orv::communication::event

#endif
