#ifndef KARVEX_SIM_MOST_MOSTSIMDEVICE_H
#define KARVEX_SIM_MOST_MOSTSIMDEVICE_H

#include "devices/most/api/MostManagerMessage.h"
#include "devices/most/api/MostMessages.h"
#include "platform/common/time/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::sim::most
{

class MostDeviceLink;

/// What a simulated device says of itself in its DeviceDescription_FB.
struct MostSimDeviceDescription
{
    uint16_t deviceId = 0x100;
    std::string name;
    uint8_t hardwareInstance = 0;
    uint8_t language = 0;
    uint8_t channel = 0;
    uint16_t maxBlockSize = 512;
    orv::carcom::mostswdl::msg::MostSwInfoList modules;
};

/**
 * One device on the simulated ring, at the level of single messages: each operation sends
 * one device message as the device would and, for a request, waits (on the clock service)
 * for the manager's answer that repeats its msgId, counting the ProcessingAcks that come
 * before it. The manager's own messages to the device (DownloadControl_MGR, broadcasts) are
 * kept in order. The sequencing of a whole update is built on top.
 */
class MostSimDevice
{
public:
    struct OpenedFile
    {
        uint16_t fileHandle;
        uint32_t fileSize;
    };

    MostSimDevice(MostDeviceLink& link, MostSimDeviceDescription description);
    MostSimDevice(const MostSimDevice&) = delete;
    MostSimDevice& operator=(const MostSimDevice&) = delete;

    const MostSimDeviceDescription& getDescription() const { return m_Description; }
    /// How long a request waits for its answer.
    void setAnswerTimeout(uint32_t ms) { m_AnswerTimeoutMs = ms; }
    /// Every message from now on goes out twice, the second time with a retry index.
    void setRepeatMessages(bool repeat) { m_Repeat = repeat; }

    /// Every request waiting for its answer, and every later one, ends at once without one.
    void cancelRequests();
    /// Told every DownloadControl_MGR command as it arrives, on the bus dispatch thread with the
    /// device's lock held: it may only take note.
    void setCommandListener(std::function<void(uint8_t)> listener);
    /// A manager message for this device (its address or a broadcast), from the ring.
    void deliver(const orv::carcom::mostswdl::MostManagerMessage& message);

    // Device messages. A request's result is empty when no answer came in time or the
    // manager answered with an error (see getLastError).
    bool askForManager();
    bool describe();
    std::optional<orv::carcom::mostswdl::msg::MostSwInfoList> getModulesToDownload();
    bool rejectUpdate();
    std::optional<uint16_t> reportDownloadStatus(uint8_t downloadState);
    bool reportReadyState(uint8_t readyState);
    std::optional<std::string> getMetaInfo(const std::string& module, uint8_t hardwareIndex,
                                           const std::string& section, const std::string& tag);
    std::optional<OpenedFile> openSystemFile(const std::string& module, uint8_t hardwareIndex,
                                             uint8_t fileType);
    std::optional<OpenedFile> openFile(const std::string& module, uint8_t hardwareIndex,
                                       const std::string& fileName);
    std::optional<std::vector<uint8_t>> getBlock(uint16_t fileHandle, uint32_t filePosition);
    bool closeFile(uint16_t fileHandle);
    bool keepAlive();
    bool announceFlashTimeout(uint16_t seconds);
    bool userInfo(uint8_t code, const std::string& text);
    bool progress(signed char percent);
    bool errorInfo(uint8_t errorCode);
    bool applicationStatus(uint8_t ringState, uint8_t demoMode);
    bool notify(uint16_t functionId, const std::vector<uint16_t>& deviceIds);

    /// The DownloadControl_MGR commands received, in order.
    std::vector<uint8_t> getCommands();
    /// Waits until the command has been received (once more than it had been before the
    /// call counted from 0: the n-th call waits for the n-th such command).
    bool waitForCommand(uint8_t command, uint32_t timeoutMs);
    uint32_t getProcessingAcks();
    /// The error pair of the last Error or ErrorAck answer.
    std::optional<orv::carcom::mostswdl::MostErrorPair> getLastError();

private:
    template <class M>
    std::optional<orv::carcom::mostswdl::MostManagerMessage> exchange(M& message, uint8_t opType);
    template <class M> bool post(M& message, uint8_t opType);
    template <class M> bool transmit(M& message, uint8_t opType, uint32_t msgId);

    MostDeviceLink& m_Link;
    const MostSimDeviceDescription m_Description;
    uint32_t m_AnswerTimeoutMs;
    bool m_Repeat;

    std::mutex m_Mutex; // guards the fields below
    std::condition_variable m_Changed;
    std::set<uint32_t> m_Pending;                                            // requests waiting
    std::map<uint32_t, orv::carcom::mostswdl::MostManagerMessage> m_Answers; // by msgId
    std::vector<uint8_t> m_Commands;
    std::map<uint8_t, size_t> m_CommandsWaitedFor;
    uint32_t m_ProcessingAcks;
    std::optional<orv::carcom::mostswdl::MostErrorPair> m_LastError;
    std::function<void(uint8_t)> m_CommandListener;
    bool m_Cancelled = false;
};

} // namespace orv::sim::most

#endif
