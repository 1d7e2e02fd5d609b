/*
 * Turns each MOST request it is handed into one line of text, so that tests can compare whole
 * requests as strings. A handler formats the fields of its own request and passes them to
 * record(), which puts the common part in front and appends the line to a list. The list is
 * guarded by a mutex, so requests may arrive on one thread while a test waits on another. Lines
 * are never removed here, so counts run from the recorder's creation.
 */
#include "devices/most/testsupport/RecordingMostEventHandler.h"

#include <chrono>
#include <sstream>

namespace orv::velmora::system::swdownload::device::most::testsupport
{

namespace
{
// The quotes make an empty string visible as '' and show blanks at either end.
std::string text(const orv::carcom::mostswdl::CSwdMOSTString& value)
{
    return "'" + value.toString() + "'";
}
// Widens small integers before they are streamed. A uint8_t would otherwise print as a character:
// 65 as "A" instead of "65".
unsigned n(unsigned value)
{
    return value;
}
} // namespace

// Builds lines such as "handleCloseFile <message> msgId=5 deviceId=2 senderHandle=1 fileHandle=3".
// The fields are appended as they are, so a handler must begin each one with a blank.
void RecordingMostEventHandler::record(const char* handler, const MostEventWrapperBase& request,
                                       const std::string& fields)
{
    std::ostringstream line;
    line << handler << " " << messageToString(request) << " msgId=" << request.getMsgId();
    // A request may come without a header; its line then has no deviceId at all, rather than a
    // made-up value.
    if (request.getHeader() != nullptr)
    {
        line << " deviceId=" << request.getHeader()->deviceId;
    }
    line << fields;
    // The line is complete before the lock is taken, so formatting does not hold up readers. The
    // order in the list is the order in which callers get the lock.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.push_back(line.str());
    m_Changed.notify_all();
}

// Waits for a total, not for new lines: with two lines present, a count of 2 returns at once. On a
// timeout it returns what there is, so the result may be shorter than asked for, and it may also
// be longer. The caller has to check the size.
std::vector<std::string> RecordingMostEventHandler::waitForLines(size_t count, uint32_t realTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate is tested before the first wait and after each wakeup, so lines that came in
    // earlier count and a spurious wakeup does not end the wait. The mutex is released while
    // waiting, which lets record() append.
    m_Changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                       [&] { return m_Lines.size() >= count; });
    return m_Lines;
}

std::vector<std::string> RecordingMostEventHandler::getLines() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The copy is made under the lock, so lines added later do not change what the caller holds.
    return m_Lines;
}

void RecordingMostEventHandler::handleNotification(const NotificationRequest& request)
{
    std::ostringstream fields;
    // The count comes from the event and the ids from the request's own list. Both are printed, so
    // a difference between them shows in the line.
    fields << " functionID=" << request.getEvent().getData1()
           << " devicesCount=" << n(request.getEvent().getData2()) << " ids=";
    for (const uint16_t id : request.getDeviceIds())
    {
        // Each id is followed by a comma, the last one too: 3 and 7 give "ids=3,7,", and an empty
        // list gives "ids=".
        fields << id << ",";
    }
    record("handleNotification", request, fields.str());
}

void RecordingMostEventHandler::handleDeviceDescription(const DeviceDescriptionRequest& request)
{
    const auto& e = request.getEvent();
    std::ostringstream fields;
    // The module count is the event's number, while the modules themselves come from the request
    // and are formatted by swInfosToString().
    fields << " deviceName=" << text(e.getData1()) << " hardwareInstance=" << n(e.getData2())
           << " language=" << n(e.getData3()) << " channel=" << n(e.getData4())
           << " maxBlockSize=" << e.getData5() << " moduleCount=" << n(e.getData6())
           << " modules=" << swInfosToString(request.getSwInfos());
    record("handleDeviceDescription", request, fields.str());
}

void RecordingMostEventHandler::handleDownloadStatus(const DownloadStatusRequest& request)
{
    std::ostringstream fields;
    fields << " deviceName=" << text(request.getEvent().getData1())
           << " downloadState=" << n(request.getEvent().getData2());
    record("handleDownloadStatus", request, fields.str());
}

void RecordingMostEventHandler::handleDeviceReadyState(const DeviceReadyStateRequest& request)
{
    const auto& e = request.getEvent();
    std::ostringstream fields;
    fields << " deviceName=" << text(e.getData1()) << " hardwareInstance=" << n(e.getData2())
           << " readyState=" << n(e.getData3());
    record("handleDeviceReadyState", request, fields.str());
}

void RecordingMostEventHandler::handleMetaInfo(const MetaInfoRequest& request)
{
    const auto& e = request.getEvent();
    std::ostringstream fields;
    // The section and the tag name are quoted like the names, so an empty one still shows up as a
    // field.
    fields << " deviceName=" << text(e.getData1()) << " moduleName=" << text(e.getData2())
           << " hardwareIndex=" << n(e.getData3()) << " section=" << text(e.getData4())
           << " tagName=" << text(e.getData5());
    record("handleMetaInfo", request, fields.str());
}

void RecordingMostEventHandler::handleOpenFile(const OpenFileRequest& request)
{
    const auto& e = request.getEvent();
    std::ostringstream fields;
    // Differs from handleOpenSystemFile() in the last field: here a file name in quotes, there a
    // file type as a number.
    fields << " senderHandle=" << e.getData1() << " deviceName=" << text(e.getData2())
           << " moduleName=" << text(e.getData3()) << " hardwareIndex=" << n(e.getData4())
           << " fileName=" << text(e.getData5());
    record("handleOpenFile", request, fields.str());
}

void RecordingMostEventHandler::handleOpenSystemFile(const OpenSystemFileRequest& request)
{
    const auto& e = request.getEvent();
    std::ostringstream fields;
    fields << " senderHandle=" << e.getData1() << " deviceName=" << text(e.getData2())
           << " moduleName=" << text(e.getData3()) << " hardwareIndex=" << n(e.getData4())
           << " fileType=" << n(e.getData5());
    record("handleOpenSystemFile", request, fields.str());
}

void RecordingMostEventHandler::handleCloseFile(const CloseFileRequest& request)
{
    std::ostringstream fields;
    fields << " senderHandle=" << request.getEvent().getData1()
           << " fileHandle=" << request.getEvent().getData2();
    record("handleCloseFile", request, fields.str());
}

void RecordingMostEventHandler::handleGetBlockEx(const GetBlockExRequest& request)
{
    const auto& e = request.getEvent();
    std::ostringstream fields;
    fields << " senderHandle=" << e.getData1() << " fileHandle=" << e.getData2()
           << " filePosition=" << e.getData3();
    record("handleGetBlockEx", request, fields.str());
}

void RecordingMostEventHandler::handleUserInfo(const UserInfoRequest& request)
{
    std::ostringstream fields;
    // Both data values go into one helper and come out as a single userInfo text, so this line
    // depends on that helper's format.
    fields << " userInfo="
           << orv::carcom::mostswdl::userInfoToString(request.getEvent().getData1(),
                                                      request.getEvent().getData2());
    record("handleUserInfo", request, fields.str());
}

void RecordingMostEventHandler::handleProgressBar(const ProgressBarRequest& request)
{
    std::ostringstream fields;
    // The cast goes to int instead of through n() and keeps a negative value readable: -1 would
    // become 4294967295 as a 32-bit unsigned.
    fields << " progressPercent=" << static_cast<int>(request.getEvent().getData1());
    record("handleProgressBar", request, fields.str());
}

void RecordingMostEventHandler::handleKeepAlive(const KeepAliveRequest& request)
{
    // std::to_string() has no overload for characters, so even a byte-sized value would come out
    // as a number without n().
    record("handleKeepAlive", request, " senderHandle=" + std::to_string(request.getEvent().getData1()));
}

void RecordingMostEventHandler::handleFlashTimeout(const FlashTimeoutRequest& request)
{
    std::ostringstream fields;
    fields << " senderHandle=" << request.getEvent().getData1()
           << " timeout=" << request.getEvent().getData2();
    record("handleFlashTimeout", request, fields.str());
}

void RecordingMostEventHandler::handleErrorInfo(const ErrorInfoRequest& request)
{
    record("handleErrorInfo", request, " errorCode=" + std::to_string(request.getEvent().getData1()));
}

void RecordingMostEventHandler::handleDownloadManagerAvailability(
    const DownloadManagerAvailabilityRequest& request)
{
    // Nothing is passed as fields, so the line ends after the message ID, or after the device ID
    // if there is a header.
    record("handleDownloadManagerAvailability", request, "");
}

void RecordingMostEventHandler::handleFBlockApplicationStatus(const FBlockApplicationStatusRequest& request)
{
    std::ostringstream fields;
    fields << " ringState=" << n(request.getEvent().getData1())
           << " demoMode=" << n(request.getEvent().getData2());
    record("handleFBlockApplicationStatus", request, fields.str());
}

void RecordingMostEventHandler::handleLostEvent(const LostEventRequest& request)
{
    std::ostringstream fields;
    // lostId is taken from the event's data and is separate from the msgId that record() prints
    // for the request itself.
    fields << " lostId=" << request.getEvent().getData1() << " error=" << request.getEvent().getData2();
    record("handleLostEvent", request, fields.str());
}

} // namespace orv::velmora::system::swdownload::device::most::testsupport
