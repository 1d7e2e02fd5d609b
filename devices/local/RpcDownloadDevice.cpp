/*
 * Turns the operations of a download device into request and reply exchanges with the agent.
 * Queries go through callRemote, flash and script through callUpdate; both build an Exchange, let
 * writeRequest put the command number and remote index before the caller's fields, wait for the
 * reply and read its status before anything else. Failures travel as exceptions, which
 * enableWriteProtect alone turns into a bool. File and directory operations, device state and
 * retry codes are answered without an exchange.
 */
#include "devices/local/RpcDownloadDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "devices/local/RpcProtocol.h"
#include "devices/local/RpcReply.h"
#include "devices/local/ScriptRecord.h"
#include "files/LinkFreePath.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/ipc/Object.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/ipc/Transfer.h"

#include <sstream>
#include <stdexcept>

namespace orv::velmora::system::swdownload::rpc
{

using orv::common::ipc::RpcBuffer;
using orv::common::ipc::Transfer;

namespace
{
const char* const FLASH_ERROR = "Flash Error";
const char* const NOT_FINISHED = "command not finished";

/// One exchange with the agent over areas of the command's sizes.
struct Exchange
{
    explicit Exchange(const protocol::Command& command)
        : m_RequestArea(command.m_RequestSize, 0), m_ReplyArea(command.m_ReplySize, 0)
    {
        // The buffer writes straight into m_RequestArea, which is already sized and zeroed here,
        // so the bytes after the last field go out as zeros.
        m_Request.init(m_RequestArea.data(), command.m_RequestSize);
    }

    /// Sends the whole request area; true when a reply arrived.
    bool call(orv::common::ipc::Object* pChannel, uint32_t timeoutMs)
    {
        m_RequestTransfer.init(m_RequestArea.data(), static_cast<uint32_t>(m_RequestArea.size()), 0);
        m_Reply.init(m_ReplyArea.data(), static_cast<uint32_t>(m_ReplyArea.size()), 0);
        return pChannel != nullptr && pChannel->call(m_RequestTransfer, m_Reply, timeoutMs) &&
               m_Reply.m_Status == Transfer::STATUS_DONE;
    }

    /// Why no reply arrived, for the log.
    std::string failure() const
    {
        if (m_Reply.m_Status == Transfer::STATUS_TIMEOUT)
        {
            return "no reply in time";
        }
        return "channel error " + std::to_string(m_Reply.m_Error);
    }

    // m_Request and the transfers work on the memory of these two vectors, so neither may be
    // resized once the constructor has run.
    std::vector<char> m_RequestArea;
    std::vector<char> m_ReplyArea;
    RpcBuffer m_Request{0};
    Transfer m_RequestTransfer;
    Transfer m_Reply;
};

// Writes the head shared by the device commands, then the optional fields. The two ints take 8
// bytes, which fills the ENABLE_WRITE_PROTECT request exactly and leaves 56 of the 64 bytes of
// GET_IMAGE_AREA for the image name.
void writeRequest(Exchange& exchange, const protocol::Command& command, int remoteIndex,
                  const char* commandName, const std::function<void(RpcBuffer&)>& writeFields)
{
    exchange.m_Request.storeInt(command.m_Number);
    exchange.m_Request.storeInt(remoteIndex);
    if (writeFields)
    {
        writeFields(exchange.m_Request);
    }
    // One check after the last field covers all of them. It runs before the exchange is called, so
    // a request that does not fit throws and is not sent cut short.
    if (exchange.m_Request.isOverflowed())
    {
        throw std::runtime_error(std::string(commandName) + ": the request needs " +
                                 std::to_string(exchange.m_Request.getRequiredSize()) + " of " +
                                 std::to_string(command.m_RequestSize) + " bytes");
    }
}
} // namespace

RpcDownloadDevice::RpcDownloadDevice(const std::string& name, orv::common::ipc::Object* pChannel,
                                     int remoteIndex)
    : device::FlashDevice(name), m_Logger("orv.system.zuru.rpc"), m_pChannel(pChannel),
      m_RemoteIndex(remoteIndex)
{
}

RpcDownloadDevice::~RpcDownloadDevice() = default;

// For example, 120 s gives 120 * 1000 + 60000 = 180000 ms, while 0 or a negative value gives the
// 1800000 ms of UPDATE_TIMEOUT_MS.
uint32_t RpcDownloadDevice::scriptReplyTimeoutMs(int timeoutSeconds)
{
    if (timeoutSeconds <= 0)
    {
        return protocol::UPDATE_TIMEOUT_MS;
    }
    // Computed in 64 bits because large time-outs exceed 32 bits in milliseconds: from 4294908 s
    // on, the result is capped at 4294967294.
    const uint64_t ms = static_cast<uint64_t>(timeoutSeconds) * 1000u + protocol::SCRIPT_REPLY_GRACE_MS;
    // All ones would mean no limit at all.
    return ms < UINT32_MAX ? static_cast<uint32_t>(ms) : UINT32_MAX - 1;
}

// writeFields may be empty for a command without fields of its own, but readResult must be
// callable, since every successful reply is passed to it.
int32_t RpcDownloadDevice::callRemote(const char* commandName, const protocol::Command& command,
                                      const std::function<void(RpcBuffer&)>& writeFields,
                                      const std::function<void(RpcReply&)>& readResult)
{
    m_Logger << 1 << commandName;
    Exchange exchange(command);
    writeRequest(exchange, command, m_RemoteIndex, commandName, writeFields);
    if (!exchange.call(m_pChannel, protocol::QUERY_TIMEOUT_MS))
    {
        m_Logger << 4 << commandName << " " << exchange.failure();
        throw std::runtime_error(NOT_FINISHED);
    }
    RpcReply reply(exchange.m_Reply);
    try
    {
        // The status has to be read first: it decides whether a message or the result fields come
        // next in the reply.
        const int32_t status = reply.readInt("status");
        if (status == protocol::STATUS_ERROR)
        {
            const std::string message = reply.readMessage();
            m_Logger << 4 << commandName << " return with error: " << message;
            // This passes the handler below, which catches RpcReplyError only, so the caller gets
            // the agent's message without a prefix.
            throw std::runtime_error(message);
        }
        readResult(reply);
        return status;
    }
    catch (const RpcReplyError& e)
    {
        m_Logger << 4 << commandName << " " << e.what();
        // The command name is added but the type is kept, so a caller can still tell an unreadable
        // reply from an agent's refusal.
        throw RpcReplyError(std::string(commandName) + ": " + e.what());
    }
}

// Differs from callRemote in taking the wait from the caller and in expecting nothing after a
// success status, so there is no result reader.
void RpcDownloadDevice::callUpdate(const char* commandName, const protocol::Command& command,
                                   uint32_t timeoutMs, const std::function<void(RpcBuffer&)>& writeFields)
{
    Exchange exchange(command);
    writeRequest(exchange, command, m_RemoteIndex, commandName, writeFields);
    if (!exchange.call(m_pChannel, timeoutMs))
    {
        m_Logger << 4 << commandName << " " << exchange.failure();
        throw std::runtime_error(FLASH_ERROR);
    }
    RpcReply reply(exchange.m_Reply);
    try
    {
        if (reply.readInt("status") == protocol::STATUS_ERROR)
        {
            throw std::runtime_error(reply.readMessage());
        }
    }
    catch (const RpcReplyError& e)
    {
        m_Logger << 4 << commandName << " " << e.what();
        throw RpcReplyError(std::string(commandName) + ": " + e.what());
    }
}

int RpcDownloadDevice::getDeviceState()
{
    // A fixed answer given without asking the agent; it does not show that the agent can be
    // reached.
    return device::DeviceState::ready;
}

uint32_t RpcDownloadDevice::getDeviceHwVersion()
{
    const char* const name = "RpcDownloadDevice::getDeviceHwVersion()";
    uint32_t version = 0;
    // Only the low byte is kept: a reply of 0x0203 gives version 3.
    callRemote(name, protocol::GET_HW_VERSION, nullptr,
               [&version](RpcReply& reply)
               { version = static_cast<uint32_t>(reply.readInt("hardware version")) & 0xff; });
    m_Logger << 1 << name << " return " << version;
    return version;
}

std::vector<module::ModuleIdentifier> RpcDownloadDevice::getCurrentSwVersions()
{
    const char* const name = "RpcDownloadDevice::getCurrentSwVersions()";
    const device::DeviceIdentifier identifier = getDeviceIdentifier();
    std::vector<module::ModuleIdentifier> modules;
    callRemote(name, protocol::GET_SW_VERSIONS, nullptr,
               [this, name, &identifier, &modules](RpcReply& reply)
               {
                   // The count precedes the entries in the reply, so it must be read before
                   // readModules can take them.
                   const int32_t count = reply.readInt("module count");
                   m_Logger << 1 << name << " return " << count << " modules";
                   modules = reply.readModules(count, identifier);
               });
    return modules;
}

bool RpcDownloadDevice::isExternalDevice()
{
    return false;
}

void RpcDownloadDevice::flash(const std::string& source, const std::string& destination,
                              const checksum::CheckSumData& checkSumData,
                              progress::IDownloadStatusTracker& status)
{
    m_Logger << 1 << "RpcDownloadDevice::flash(tracker, \"" << source << "\", \"" << destination << "\")";
    const std::string tracker = status.getModuleName();
    // Only the default boot loader name is translated; any other destination travels unchanged,
    // and runScript translates none.
    const std::string target = destination == device::IDefaultDownloadDevice::defaultBootloader
                                   ? protocol::BOOTLOADER_DESTINATION
                                   : destination;
    // The agent reads the image itself: a regular file of the medium, reached without a link.
    utils::LinkFreePath::checkMediumFile(source);
    // The agent reads the fields by position, so their order must stay that of the FLASH request.
    // Capturing by reference works because callUpdate runs the function before it returns.
    callUpdate("RpcDownloadDevice::flash()", protocol::FLASH, protocol::UPDATE_TIMEOUT_MS,
               [&](RpcBuffer& request)
               {
                   request.storeString(tracker);
                   request.storeString(source);
                   request.storeString(target);
                   request << checkSumData;
               });
}

void RpcDownloadDevice::runScript(const std::string& source, const std::string& destination,
                                  const checksum::CheckSumData& checkSumData, int timeout,
                                  progress::IDownloadStatusTracker& status)
{
    m_Logger << 1 << "RpcDownloadDevice::runScript(tracker, \"" << source << " with timeout "
             << static_cast<uint32_t>(timeout);
    // The agent runs what the record says: a size that leaves a checksum out never leaves here.
    device::checkScriptRecord(m_Logger, "RpcDownloadDevice::runScript", source, checkSumData);
    const std::string tracker = status.getModuleName();
    utils::LinkFreePath::checkMediumFile(source);
    // The local wait is longer than the script's own limit, so a script that runs into its limit
    // can still be reported by the agent's reply.
    callUpdate("RpcDownloadDevice::runScript()", protocol::RUN_SCRIPT, scriptReplyTimeoutMs(timeout),
               [&](RpcBuffer& request)
               {
                   request.storeString(tracker);
                   request.storeString(source);
                   request.storeString(destination);
                   request << checkSumData;
                   // Sent in seconds as the caller gave it, without the grace and also when it is
                   // 0 or negative.
                   request.storeInt(timeout);
               });
}

// This and the next three overrides return normally without touching the tracker, so a caller gets
// no sign that nothing was copied or deleted.
void RpcDownloadDevice::fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                                 progress::IDownloadStatusTracker&)
{
}

void RpcDownloadDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                                progress::IDownloadStatusTracker&)
{
}

void RpcDownloadDevice::fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&)
{
}

void RpcDownloadDevice::dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&)
{
}

int RpcDownloadDevice::getDownloadType(const module::ModuleIdentifier& module, const std::string& destination)
{
    const char* const name = "RpcDownloadDevice::getDownloadType()";
    // The module travels as its streamed text, so a change to that stream operator changes what
    // the agent receives. Text and destination share the 224 bytes of the request with the two
    // leading ints; longer input throws in writeRequest.
    std::ostringstream text;
    text << module;
    int type = 0;
    callRemote(
        name, protocol::GET_DOWNLOAD_TYPE,
        [&](RpcBuffer& request)
        {
            request.storeString(text.str());
            request.storeString(destination);
        },
        [&type](RpcReply& reply) { type = reply.readInt("download type"); });
    m_Logger << 1 << name << " return " << type;
    return type;
}

int RpcDownloadDevice::defaultDownloadRetryCode(int retryCount)
{
    // The qualified name selects the base implementation; an unqualified call would come back to
    // this override and recurse without end.
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int RpcDownloadDevice::allowedDownloadRetryCodeMask()
{
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

bool RpcDownloadDevice::getImageArea(const std::string& imageName, uint32_t& area, uint32_t& start,
                                     uint32_t& size)
{
    const char* const name = "RpcDownloadDevice::getImageArea()";
    // Collected here first, so the caller's variables change only after all three values were
    // read. If size cannot be read, the exception leaves area and start as they were.
    uint32_t values[3] = {0, 0, 0};
    callRemote(
        name, protocol::GET_IMAGE_AREA, [&imageName](RpcBuffer& request) { request.storeString(imageName); },
        [&values](RpcReply& reply)
        {
            values[0] = static_cast<uint32_t>(reply.readInt("area"));
            values[1] = static_cast<uint32_t>(reply.readInt("start"));
            values[2] = static_cast<uint32_t>(reply.readInt("size"));
        });
    area = values[0];
    start = values[1];
    size = values[2];
    m_Logger << 1 << name << " return " << area << ", " << start << ", " << size;
    return true;
}

// Result 1 gives true whatever the flag says. With any other result the flag decides: 0 gives
// true, as there is no flash to protect, and 1 gives false.
bool RpcDownloadDevice::enableWriteProtect()
{
    const char* const name = "RpcDownloadDevice::enableWriteProtect()";
    int32_t status = 0;
    int32_t result = 0;
    int32_t flashFlag = 0;
    try
    {
        status = callRemote(name, protocol::ENABLE_WRITE_PROTECT, nullptr,
                            [&](RpcReply& reply)
                            {
                                result = reply.readInt("result");
                                flashFlag = reply.readInt("flash flag");
                            });
    }
    catch (const std::exception& e)
    {
        // Covers a missing reply, an agent's refusal and an unreadable reply alike, so these reach
        // the caller as false and differ only in the log.
        m_Logger << 5 << name << " rpc error : " << e.what();
        return false;
    }
    m_Logger << 1 << name << " return " << status << " " << result;
    if (result == 1)
    {
        return true;
    }
    if (flashFlag != 0)
    {
        m_Logger << 5 << name << " " << getDeviceIdentifier().getName() << " error setting Write Protection";
        return false;
    }
    m_Logger << 2 << name << " " << getDeviceIdentifier().getName() << " is no Flash";
    return true;
}

} // namespace orv::velmora::system::swdownload::rpc
