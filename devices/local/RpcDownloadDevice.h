#ifndef KARVEX_DEVICES_LOCAL_RPCDOWNLOADDEVICE_H
#define KARVEX_DEVICES_LOCAL_RPCDOWNLOADDEVICE_H

#include "control/api/FlashDevice.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::common::ipc
{
class Object;
class RpcBuffer;
} // namespace orv::common::ipc

namespace orv::velmora::system::swdownload::rpc
{

namespace protocol
{
struct Command;
}
class RpcReply;

/**
 * A device of the download agent on the other processor: every operation is one command to
 * the agent over the shared channel (RpcProtocol.h). Flash and script tasks report their
 * progress and result through the agent's events (RemoteStatusReceiver), not through the
 * status tracker; the tracker's module name travels with the request to name them.
 *
 * Every wait for the agent is bounded, so a hung agent fails the task instead of holding the
 * update thread: a reply that does not come in time, or a channel that breaks, throws
 * std::runtime_error ("Flash Error" for flash and script, "command not finished" for the
 * queries); a reply status of 1 throws the agent's message; a reply that cannot be read
 * throws RpcReplyError. No lock: each call has request and reply areas of its own.
 */
class RpcDownloadDevice : public device::FlashDevice
{
public:
    /// remoteIndex: the device's position in the agent's device list. The channel is shared.
    RpcDownloadDevice(const std::string& name, orv::common::ipc::Object* pChannel, int remoteIndex);
    ~RpcDownloadDevice() override;

    /// Always ready.
    int getDeviceState() override;
    uint32_t getDeviceHwVersion() override;
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override;

    /// destination "Default#Bootloader" travels as "0". Waits at most UPDATE_TIMEOUT_MS.
    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    /// timeout (s) travels to the agent; the wait is that plus a grace, or UPDATE_TIMEOUT_MS
    /// for a script without one. A record whose size leaves a checksum out is refused before
    /// anything is sent, as the unit's own scripts are (checkScriptRecord).
    void runScript(const std::string& source, const std::string& destination,
                   const checksum::CheckSumData& checkSumData, int timeout,
                   progress::IDownloadStatusTracker& status) override;
    /// The agent's devices take no files: these do nothing.
    void fileCopy(const std::string& source, const std::string& destination,
                  const checksum::CheckSumData& checkSumData,
                  progress::IDownloadStatusTracker& status) override;
    void dirCopy(const std::string& source, const std::string& destination,
                 const checksum::CheckSumData& checkSumData,
                 progress::IDownloadStatusTracker& status) override;
    void fileDelete(const std::string& source, const std::string& destination,
                    progress::IDownloadStatusTracker& status) override;
    void dirDelete(const std::string& source, const std::string& destination,
                   progress::IDownloadStatusTracker& status) override;

    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override;
    int defaultDownloadRetryCode(int retryCount) override;
    int allowedDownloadRetryCodeMask() override;

    /// True with the agent's area, start and size; a refusal of the agent throws.
    bool getImageArea(const std::string& imageName, uint32_t& area, uint32_t& start, uint32_t& size) override;
    /// True when protected, or when the device has no flash; every error gives false.
    bool enableWriteProtect() override;

    int getRemoteIndex() const { return m_RemoteIndex; }

    /// The wait for the reply of a script with that time-out in seconds (0 or less: none).
    static uint32_t scriptReplyTimeoutMs(int timeoutSeconds);

private:
    /**
     * The shared call of the queries: command and remote index, then the fields writeFields
     * adds, in the command's area; waits at most QUERY_TIMEOUT_MS. A success status is
     * returned with the reader placed at the result fields.
     */
    int32_t callRemote(const char* commandName, const protocol::Command& command,
                       const std::function<void(orv::common::ipc::RpcBuffer&)>& writeFields,
                       const std::function<void(RpcReply&)>& readResult);
    /// Flash and script: the same exchange with "Flash Error" for a reply that does not come.
    void callUpdate(const char* commandName, const protocol::Command& command, uint32_t timeoutMs,
                    const std::function<void(orv::common::ipc::RpcBuffer&)>& writeFields);

    orv::common::logging::Logger m_Logger;
    orv::common::ipc::Object* const m_pChannel;
    const int m_RemoteIndex;
};

} // namespace orv::velmora::system::swdownload::rpc

#endif
