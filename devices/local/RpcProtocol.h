#ifndef KARVEX_DEVICES_LOCAL_RPCPROTOCOL_H
#define KARVEX_DEVICES_LOCAL_RPCPROTOCOL_H

#include "bus/event/OrvTemplateEvent.h"

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::definitions
{
/// The outcome of a module update as the download agent of the other processor reports it;
/// an int on the wire, passed on unchanged (any other value included).
enum UpdateResult : int32_t
{
    UPDATE_RESULT_NONE = 0,
    UPDATE_RESULT_NOT_UPDATED = 1,
    UPDATE_RESULT_UPDATED = 2,
    UPDATE_RESULT_FAILED = 3
};
} // namespace orv::velmora::system::swdownload::definitions

namespace orv::velmora::system::swdownload::rpc
{

/**
 * The command protocol with the download agent of the other processor, written once for the
 * service and the stand-in agent.
 *
 * A request is an area of the command's fixed size, zero-filled, written from its start:
 * int command, int remote index of the device (not for enumerate), then the command's fields.
 * A reply begins with an int status: for enumerate STATUS_OK is success, for the device
 * commands STATUS_ERROR means an error message (string) follows, any other status success.
 */
namespace protocol
{
/// The named IPC object the agent serves.
const char* const CHANNEL_NAME = "orv.velmor.system.swdownloadtx";

struct Command
{
    int32_t m_Number;
    uint32_t m_RequestSize; ///< bytes of the request area
    uint32_t m_ReplySize;   ///< bytes of the reply area
};

/// Reply: int count, then count strings, the device names.
constexpr Command ENUMERATE{5, 4, 2048};
/// Request: string tracker, string source, string destination, checksum record.
constexpr Command FLASH{6, 2048, 200};
/// Request: string tracker, string script, string argument, checksum record, int time-out (s).
constexpr Command RUN_SCRIPT{7, 2048, 200};
/// Reply: int hardware version (low 8 bits used).
constexpr Command GET_HW_VERSION{12, 32, 32};
/// Request: string module text (name, hardware index, version, type, each and a blank),
/// string destination. Reply: int download type.
constexpr Command GET_DOWNLOAD_TYPE{13, 224, 32};
/// Reply: int count, then modules: string name, int hardware index, int version, int type.
constexpr Command GET_SW_VERSIONS{14, 16, 1000};
/// Request: string image name. Reply: int area, int start, int size.
constexpr Command GET_IMAGE_AREA{15, 64, 64};
/// Reply: int result (1: protected), int flash flag (0: the device has no flash).
constexpr Command ENABLE_WRITE_PROTECT{16, 8, 64};

/// The commands by number; null for a number that is none of them.
const Command* findCommand(int32_t number);

const int32_t STATUS_OK = 0;
const int32_t STATUS_ERROR = 1;

/// The destination the agent knows the default boot loader place by.
const char* const BOOTLOADER_DESTINATION = "0";

/// Limits of the waits for the agent's reply: a hung agent must not hold an update thread
/// (and every restart behind it) for ever.
const uint32_t ENUMERATE_TIMEOUT_MS = 60000;
const uint32_t QUERY_TIMEOUT_MS = 60000;
/// A flash, or a script without a time-out of its own.
const uint32_t UPDATE_TIMEOUT_MS = 30 * 60 * 1000;
/// Beyond a script's own time-out, for the agent to end the script and reply.
const uint32_t SCRIPT_REPLY_GRACE_MS = 60000;

/// Events the agent sends while a flash or script runs, naming the module by the tracker
/// string of the request.
const uint32_t EVENT_REMOTE_PROGRESS = 0x07080001;
const uint32_t EVENT_REMOTE_RESULT = 0x07080002;
} // namespace protocol

/// ORVEVENT_ZURU_REMOTE_PROGRESS: module, percent.
using RemoteProgressEvent = orv::communication::event::OrvTemplateEvent2<std::string, double>;
/// ORVEVENT_ZURU_REMOTE_RESULT: module, update result.
using RemoteResultEvent =
    orv::communication::event::OrvTemplateEvent2<std::string, definitions::UpdateResult>;

} // namespace orv::velmora::system::swdownload::rpc

#endif
