/*
 * Turns each device operation into one message and, for requests, a blocking wait for the matching
 * answer. The public operations build a message and pass it to exchange(), which draws a number,
 * sends through transmit() and sleeps on m_Changed. Meanwhile deliver(), called from another
 * thread, sorts incoming manager messages into acknowledgements, commands and answers and wakes
 * the sleepers. Both sides meet in the fields under m_Mutex, which is not held while sending. An
 * operation must therefore not be called from the thread that delivers, or its answer could not
 * come in before the timeout.
 */
#include "sim/most/MostSimDevice.h"

#include "sim/most/MostDeviceLink.h"

namespace orv::sim::most
{

using namespace orv::carcom::mostswdl;
using orv::common::time::Clock;

namespace
{
// Numbers the manager starts itself have the top bit set; answers repeat a device's number.
bool isManagerNumber(uint32_t msgId)
{
    // For example, 0x80000001 is a manager number and 0x00000001 a device number.
    return (msgId & 0x80000000u) != 0;
}
} // namespace

MostSimDevice::MostSimDevice(MostDeviceLink& link, MostSimDeviceDescription description)
    : m_Link(link), m_Description(std::move(description)), m_AnswerTimeoutMs(10000), m_Repeat(false),
      m_ProcessingAcks(0)
{
}

// Nothing in this class resets the flag, so a cancelled device stays cancelled. Later requests are
// still sent but no longer wait. waitForCommand() does not look at the flag and runs on to its own
// timeout.
void MostSimDevice::cancelRequests()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Cancelled = true;
    m_Changed.notify_all();
}

void MostSimDevice::setCommandListener(std::function<void(uint8_t)> listener)
{
    // The lock keeps the listener from being replaced while deliver() is calling it. Commands
    // received earlier are not replayed to a new listener; getCommands() still returns them.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_CommandListener = std::move(listener);
}

void MostSimDevice::deliver(const MostManagerMessage& message)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const CSwdIpcEventHeader& header = message.getHeader();
    // Acknowledgements must be sorted out first: one that repeats the number of a waiting request
    // would otherwise be stored as its answer and end the wait too early.
    if (header.opType == OpType::PROCESSING_ACK)
    {
        ++m_ProcessingAcks;
    }
    else if (const auto* pControl = message.as<msg::DownloadControl_MGR>())
    {
        // Commands are recorded whatever their number, since they answer no request. The entry is
        // stored before the listener is told.
        m_Commands.push_back(pControl->getData3());
        if (m_CommandListener)
        {
            // m_Mutex is not recursive, so a listener that calls back into a locking method of
            // this device would block itself.
            m_CommandListener(pControl->getData3());
        }
    }
    else if (!isManagerNumber(header.msgId) && m_Pending.count(header.msgId) != 0)
    {
        // The error pair is kept aside because exchange() reduces an error answer to an empty
        // result. A later success does not clear it; only the next error answer replaces it.
        if (const auto* pError = message.as<msg::ErrorAck_MGR>())
        {
            m_LastError = MostErrorPair{pError->getData2(), pError->getData3()};
        }
        // Only numbers in m_Pending get this far, so an answer arriving after its request gave up
        // is dropped. If a request is answered twice before it collects the result, emplace keeps
        // the first answer.
        m_Answers.emplace(header.msgId, message);
    }
    // All waiters are woken because they share one condition variable but wait for different
    // things: one for its own msgId, another for a command. Each checks its own predicate again.
    m_Changed.notify_all();
}

// Fills in the header and sends. The message is passed twice because it serves both as the event
// and as its own header. The result is true only if every copy went out.
template <class M> bool MostSimDevice::transmit(M& message, uint8_t opType, uint32_t msgId)
{
    message.opType = opType;
    message.msgId = msgId;
    message.deviceId = m_Description.deviceId;
    message.retryIndex = 0;
    bool sent = m_Link.send(message, message);
    if (m_Repeat)
    {
        // The repeat keeps the same msgId and differs only in its retry index, so it still belongs
        // to the same request.
        message.retryIndex = 1;
        // The send stands before the && so that the second copy goes out even when the first one
        // failed.
        sent = m_Link.send(message, message) && sent;
    }
    return sent;
}

template <class M> bool MostSimDevice::post(M& message, uint8_t opType)
{
    return transmit(message, opType, m_Link.nextMsgId());
}

// Sends a request and returns the answer carrying its number. The result is empty when sending
// failed, the time ran out, the requests were cancelled or the manager answered with ErrorAck_MGR.
template <class M> std::optional<MostManagerMessage> MostSimDevice::exchange(M& message, uint8_t opType)
{
    const uint32_t msgId = m_Link.nextMsgId();
    {
        // The number must be registered before sending: the answer may arrive before transmit()
        // returns, and deliver() would discard it as unknown. The lock is released again before
        // the send so that deliver() can run.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pending.insert(msgId);
    }
    const bool sent = transmit(message, opType, msgId);
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The time limit starts after sending, so time spent in transmit() does not count against the
    // answer.
    const Clock::Deadline deadline = Clock::deadlineAfter(m_AnswerTimeoutMs);
    const bool answered =
        sent && Clock::waitUntil(m_Changed, lock, deadline,
                                 [&] { return m_Cancelled || m_Answers.count(msgId) != 0; });
    // From here on deliver() ignores further answers to this number.
    m_Pending.erase(msgId);
    // The wait also succeeds on cancellation, so the answer itself has to be looked up. One that
    // arrived before the cancellation is still returned.
    if (!answered || m_Answers.count(msgId) == 0)
    {
        return std::nullopt;
    }
    const auto found = m_Answers.find(msgId);
    // Copied out before the map entry is erased, since the erase would invalidate the reference.
    MostManagerMessage answer = found->second;
    m_Answers.erase(found);
    if (answer.as<msg::ErrorAck_MGR>() != nullptr)
    {
        return std::nullopt;
    }
    return answer;
}

bool MostSimDevice::askForManager()
{
    msg::DownloadManagerAvailability_FB message(MostEventId::DownloadManagerAvailability_FB);
    const auto answer = exchange(message, OpType::DONT_CARE);
    // An answer alone is not enough: it must be the availability message and carry a non-zero
    // value.
    return answer && answer->as<msg::DownloadManagerAvailability_MGR>() != nullptr &&
           answer->as<msg::DownloadManagerAvailability_MGR>()->getData1() != 0;
}

bool MostSimDevice::describe()
{
    const MostSimDeviceDescription& d = m_Description;
    // describe(), getModulesToDownload() and rejectUpdate() share one event id; the operation type
    // SET, GET or ERROR tells them apart. Only this variant carries the module list, with its
    // length in a single byte.
    msg::DeviceDescriptionWithModules_FB message(
        MostEventId::DeviceDescription_FB, d.modules, CSwdMOSTString(d.name.c_str()), d.hardwareInstance,
        d.language, d.channel, d.maxBlockSize, static_cast<uint8_t>(d.modules.size()));
    // Any answer other than an error counts as success here; its type is not checked. The other
    // operations that return has_value() work the same way.
    return exchange(message, OpType::SET).has_value();
}

std::optional<msg::MostSwInfoList> MostSimDevice::getModulesToDownload()
{
    const MostSimDeviceDescription& d = m_Description;
    msg::DeviceDescription_FB message(MostEventId::DeviceDescription_FB, CSwdMOSTString(d.name.c_str()),
                                      d.hardwareInstance, d.language, d.channel, d.maxBlockSize, uint8_t(0));
    const auto answer = exchange(message, OpType::GET);
    // An answer of another type is treated like no answer, so the value is read only from the
    // expected message. The other operations that return data follow this pattern.
    if (!answer || answer->as<msg::DeviceDescription_MGR>() == nullptr)
    {
        return std::nullopt;
    }
    return answer->as<msg::DeviceDescription_MGR>()->getData1();
}

bool MostSimDevice::rejectUpdate()
{
    const MostSimDeviceDescription& d = m_Description;
    msg::DeviceDescription_FB message(MostEventId::DeviceDescription_FB, CSwdMOSTString(d.name.c_str()),
                                      d.hardwareInstance, d.language, d.channel, d.maxBlockSize, uint8_t(0));
    return exchange(message, OpType::ERROR).has_value();
}

std::optional<uint16_t> MostSimDevice::reportDownloadStatus(uint8_t downloadState)
{
    msg::DownloadStatus_FB message(MostEventId::DownloadStatus_FB, CSwdMOSTString(m_Description.name.c_str()),
                                   downloadState);
    const auto answer = exchange(message, OpType::SET_GET);
    if (!answer || answer->as<msg::DownloadStatus_MGR>() == nullptr)
    {
        return std::nullopt;
    }
    // A status of 0 is still a present result, so callers must test whether there is a value, not
    // whether it is non-zero.
    return answer->as<msg::DownloadStatus_MGR>()->getData1();
}

bool MostSimDevice::reportReadyState(uint8_t readyState)
{
    msg::DeviceReadyState_FB message(MostEventId::DeviceReadyState_FB,
                                     CSwdMOSTString(m_Description.name.c_str()),
                                     m_Description.hardwareInstance, readyState);
    return exchange(message, OpType::SET_GET).has_value();
}

std::optional<std::string> MostSimDevice::getMetaInfo(const std::string& module, uint8_t hardwareIndex,
                                                      const std::string& section, const std::string& tag)
{
    msg::MetaInfo_FB message(MostEventId::MetaInfo_FB, CSwdMOSTString(m_Description.name.c_str()),
                             CSwdMOSTString(module.c_str()), hardwareIndex, CSwdMOSTString(section.c_str()),
                             CSwdMOSTString(tag.c_str()));
    const auto answer = exchange(message, OpType::GET);
    if (!answer || answer->as<msg::MetaInfo_MGR>() == nullptr)
    {
        return std::nullopt;
    }
    return answer->as<msg::MetaInfo_MGR>()->getData2().toString();
}

std::optional<MostSimDevice::OpenedFile>
MostSimDevice::openSystemFile(const std::string& module, uint8_t hardwareIndex, uint8_t fileType)
{
    msg::OpenSystemFile_FB message(MostEventId::OpenSystemFile_FB, uint16_t(1),
                                   CSwdMOSTString(m_Description.name.c_str()), CSwdMOSTString(module.c_str()),
                                   hardwareIndex, fileType);
    const auto answer = exchange(message, OpType::START_RESULT_ACK);
    // The answer is expected as OpenFile_MGR, the same type that openFile() gets; there is no
    // separate type for system files here.
    if (!answer || answer->as<msg::OpenFile_MGR>() == nullptr)
    {
        return std::nullopt;
    }
    return OpenedFile{answer->as<msg::OpenFile_MGR>()->getData2(),
                      answer->as<msg::OpenFile_MGR>()->getData3()};
}

std::optional<MostSimDevice::OpenedFile>
MostSimDevice::openFile(const std::string& module, uint8_t hardwareIndex, const std::string& fileName)
{
    msg::OpenFile_FB message(MostEventId::OpenFile_FB, uint16_t(1),
                             CSwdMOSTString(m_Description.name.c_str()), CSwdMOSTString(module.c_str()),
                             hardwareIndex,
                             CSwdMOSTString(fileName.c_str(), 0)); // a path may be longer than 30
    const auto answer = exchange(message, OpType::START_RESULT_ACK);
    if (!answer || answer->as<msg::OpenFile_MGR>() == nullptr)
    {
        return std::nullopt;
    }
    return OpenedFile{answer->as<msg::OpenFile_MGR>()->getData2(),
                      answer->as<msg::OpenFile_MGR>()->getData3()};
}

std::optional<std::vector<uint8_t>> MostSimDevice::getBlock(uint16_t fileHandle, uint32_t filePosition)
{
    msg::GetBlockEx_FB message(MostEventId::GetBlockEx_FB, uint16_t(1), fileHandle, filePosition);
    const auto answer = exchange(message, OpType::START_RESULT_ACK);
    if (!answer || answer->as<msg::GetBlockEx_MGR>() == nullptr)
    {
        return std::nullopt;
    }
    const msg::MostDataBlock& block = answer->as<msg::GetBlockEx_MGR>()->getData6();
    // Copies only the valid bytes, so a block that is partly filled yields a shorter vector.
    return std::vector<uint8_t>(block.getData(), block.getData() + block.getValidLength());
}

bool MostSimDevice::closeFile(uint16_t fileHandle)
{
    msg::CloseFile_FB message(MostEventId::CloseFile_FB, uint16_t(1), fileHandle);
    const auto answer = exchange(message, OpType::START_RESULT_ACK);
    // True only if the answer is a CloseFile_MGR whose own result is true; an answer that reports
    // failure gives false.
    return answer && answer->as<msg::CloseFile_MGR>() != nullptr &&
           answer->as<msg::CloseFile_MGR>()->getData2();
}

bool MostSimDevice::keepAlive()
{
    msg::KeepAlive_FB message(MostEventId::KeepAlive_FB, uint16_t(1));
    return exchange(message, OpType::START_ACK).has_value();
}

bool MostSimDevice::announceFlashTimeout(uint16_t seconds)
{
    msg::FlashTimeout_FB message(MostEventId::FlashTimeout_FB, uint16_t(1), seconds);
    return exchange(message, OpType::START_RESULT_ACK).has_value();
}

bool MostSimDevice::userInfo(uint8_t code, const std::string& text)
{
    msg::UserInfo_FB message(MostEventId::UserInfo_FB, code, CSwdMOSTString(text.c_str()));
    return exchange(message, OpType::SET).has_value();
}

bool MostSimDevice::progress(signed char percent)
{
    msg::ProgressBar_FB message(MostEventId::ProgressBar_FB, percent);
    return exchange(message, OpType::SET).has_value();
}

bool MostSimDevice::errorInfo(uint8_t errorCode)
{
    msg::ErrorInfo_FB message(MostEventId::ErrorInfo_FB, errorCode);
    return exchange(message, OpType::SET).has_value();
}

bool MostSimDevice::applicationStatus(uint8_t ringState, uint8_t demoMode)
{
    msg::FBlockApplicationStatus_FB message(MostEventId::FBlockApplicationStatus_FB, ringState, demoMode);
    return exchange(message, OpType::DONT_CARE).has_value();
}

bool MostSimDevice::notify(uint16_t functionId, const std::vector<uint16_t>& deviceIds)
{
    msg::NotificationWithDevices_FB message(MostEventId::Notification_FB, MostDeviceIdList{deviceIds},
                                            functionId, static_cast<uint8_t>(deviceIds.size()));
    return exchange(message, OpType::SET).has_value();
}

std::vector<uint8_t> MostSimDevice::getCommands()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Commands;
}

bool MostSimDevice::waitForCommand(uint8_t command, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Each call claims the next occurrence of the command. With 5, 7, 5 received, the first two
    // calls for 5 return at once and a third waits for another 5. Commands that came before the
    // call count too, so none is missed between calls.
    const size_t wanted = ++m_CommandsWaitedFor[command];
    const auto received = [&]
    {
        size_t count = 0;
        for (const uint8_t each : m_Commands)
        {
            count += each == command ? 1 : 0;
        }
        return count >= wanted;
    };
    if (Clock::waitUntil(m_Changed, lock, Clock::deadlineAfter(timeoutMs), received))
    {
        return true;
    }
    // A call that timed out gives its claim back, so that the next call waits for the same
    // occurrence instead of the one after it.
    --m_CommandsWaitedFor[command];
    return false;
}

uint32_t MostSimDevice::getProcessingAcks()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ProcessingAcks;
}

std::optional<MostErrorPair> MostSimDevice::getLastError()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LastError;
}

} // namespace orv::sim::most
