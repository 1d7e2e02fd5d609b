#include "devices/local/BluetoothUpdater.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "devices/local/wirelessadapter/ArqtNames.h"
#include "devices/local/wirelessadapter/FirmwareUpdateRecords.h"
#include "devices/local/wirelessadapter/WladapWire.h"
#include "platform/common/dispatch/SemaphoreEvent.h"
#include "platform/common/dispatch/TimerEvent.h"
#include "platform/common/dispatch/TransmissionController.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/time/Clock.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

namespace wire = orv::velmora::system::wirelessadapter::api::dispatch::wire;
namespace records = orv::velmora::system::wirelessadapter::api::dispatch::records;
using orv::common::logging::endLine;
using orv::velmora::system::wirelessadapter::api::dispatch::arqtName;

namespace
{
constexpr uint32_t STOP_ACKNOWLEDGE_MS = 3000;
constexpr uint32_t ABORT_POLL_MS = 1000;
// The answer's own time-out runs only once the request has left and ends at the first
// indication; the caller never waits longer than this for the module's state.
constexpr uint32_t DEVICE_STATE_LIMIT_MS = 20000;
// Beyond this many stale releases one more is taken and the drain ends.
constexpr uint32_t MAX_DRAIN = 1000;

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

const char* updateStateName(uint32_t state)
{
    static const char* const NAMES[] = {"empty", "start_adapter", "update", "stop_adapter"};
    return state < 4 ? NAMES[state] : "UNKNOWN";
}

const char* moduleStateName(uint32_t state)
{
    static const char* const NAMES[] = {"ready", "not_ready", "waiting_for_update"};
    return state < 3 ? NAMES[state] : "UNKNOWN";
}

const char* eventName(uint32_t code)
{
    switch (code)
    {
    case BluetoothUpdater::EVENT_TIMEOUT:
        return "wladapter_timeout";
    case BluetoothUpdater::EVENT_THREAD_STOP:
        return "thread_stop_event";
    case BluetoothUpdater::EVENT_FINISHED_JOB:
        return "finished_job";
    default:
        return "UNKNOWN";
    }
}

/// The bytes a response must carry for its handler.
uint32_t neededLength(uint32_t id)
{
    switch (id)
    {
    case wire::ARQT_UF_TEST_MODULE:
        return records::TEST_MODULE_CNF_SIZE;
    case wire::ARQT_UF_TEST_MODULE_IND:
        return records::TEST_MODULE_IND_SIZE;
    default:
        return records::RESULT_SIZE;
    }
}
} // namespace

BluetoothUpdater::BluetoothUpdater(orv::common::logging::Logger& logger)
    : orv::common::system::Thread("BluetoothUpdater"), m_Logger(logger), m_StopRequested(false),
      m_pStopSem(nullptr), m_StartAdapterTimeout(START_ADAPTER_TIMEOUT_MS), m_DefaultTimeout(10000),
      m_PendingTimeout(0), m_pStartedSem(nullptr), m_pFinishedJobSem(nullptr), m_UpdateResult(false),
      m_ModuleState(1), m_AlpsFirmware(0), m_UpdateState(STATE_EMPTY), m_PendingRequest(0),
      m_pStatusTracker(nullptr), m_ProgressRange(0.0, 1.0), m_CountUpdate(0), m_MaxCountUpdate(3)
{
    m_Logger << 3 << "BluetoothUpdater::BluetoothUpdater: constructor" << endLine;
    if (!connect(wire::CHANNEL_NAME, false))
    {
        // The receiver may be connected already; nothing of it was started yet.
        disconnect();
        throw std::runtime_error("connect WirelessAdapter failed");
    }
    m_pFinishedJobSem = orv::common::ipc::createCountingSemaphore(0);
    m_pStartedSem = orv::common::ipc::createCountingSemaphore(0);
    m_pStopSem = orv::common::ipc::createCountingSemaphore(0);
    start();
    m_Logger << 3 << "BluetoothUpdater::BluetoothUpdater: start returned thread_id=" << getName() << endLine;
    m_pStartedSem->take(orv::common::time::Clock::WAIT_FOREVER);
    orv::common::ipc::unlinkObject(m_pStartedSem);
    m_pStartedSem = nullptr;
}

BluetoothUpdater::~BluetoothUpdater()
{
    m_Logger << 3 << "BluetoothUpdater::~BluetoothUpdater: destructor" << endLine;
    requestStop();
    join();
    m_Logger << 3 << "BluetoothUpdater::~BluetoothUpdater: thread " << getName() << " completed" << endLine;
    orv::common::ipc::unlinkObject(m_pFinishedJobSem);
    orv::common::ipc::unlinkObject(m_pStopSem);
}

void BluetoothUpdater::requestStop()
{
    m_StopRequested = true;
    if (m_pStopSem != nullptr)
    {
        m_pStopSem->release();
    }
}

void BluetoothUpdater::run()
{
    m_Logger << 1 << "BluetoothUpdater::run: entry" << endLine;
    m_pStopEvent =
        std::make_unique<orv::common::dispatch::SemaphoreEvent>(*m_pStopSem, EVENT_THREAD_STOP, this);
    m_pStopEvent->start();
    m_pTimeoutTimer = std::make_unique<orv::common::dispatch::TimerEvent>(this, EVENT_TIMEOUT);
    startReceiveAndTransmit();
    m_pStartedSem->release();
    while (!m_StopRequested)
    {
        try
        {
            orv::common::dispatch::BaseAsyncTransmission* pCallback = nullptr;
            int status = -1;
            orv::common::dispatch::TransmissionController::waitForTransmission(
                pCallback, status, orv::common::time::Clock::WAIT_FOREVER);
            if (pCallback != nullptr && status == 0)
            {
                const uint32_t timeout = m_PendingTimeout.exchange(0);
                if (timeout != 0)
                {
                    m_pTimeoutTimer->setTimer(timeout, false);
                }
            }
        }
        catch (const std::exception& e)
        {
            // The thread carries every answer: it outlives a failed callback.
            m_Logger << 5 << "BluetoothUpdater::run: " << e.what() << endLine;
        }
    }
    m_pStopEvent.reset();
    m_pTimeoutTimer.reset();
    disconnect();
    m_Logger << 1 << "BluetoothUpdater::run: exit" << endLine;
}

void BluetoothUpdater::logMessage(int level, const std::string& text)
{
    m_Logger << level << "BluetoothUpdater::WladapCommClient:: " << text << endLine;
}

void BluetoothUpdater::drainFinishedJobs(const char* pPrefix)
{
    uint32_t count = 0;
    while (m_pFinishedJobSem->take(0))
    {
        if (++count >= MAX_DRAIN)
        {
            m_pFinishedJobSem->take(0);
            break;
        }
    }
    if (count != 0)
    {
        m_Logger << 4 << pPrefix << "first release " << count << "-time signaled m_FinishedJobSem semaphore"
                 << endLine;
    }
}

bool BluetoothUpdater::sendTimedRequest(const std::vector<uint8_t>& request)
{
    uint32_t id = 0;
    records::readU32(request.data(), static_cast<uint32_t>(request.size()), 0, id);
    // Stored before the request is queued, so the wait that sends it arms the time-out.
    m_PendingRequest = id;
    m_PendingTimeout = id == wire::ARQT_MC_START_ADAPTER ? m_StartAdapterTimeout : m_DefaultTimeout;
    if (!sendRequest(request.data(), static_cast<uint32_t>(request.size())))
    {
        // Nothing will answer or time out: end the job at once rather than wait forever.
        m_PendingTimeout = 0;
        m_PendingRequest = 0;
        m_pFinishedJobSem->release();
        return false;
    }
    return true;
}

uint32_t BluetoothUpdater::getDeviceState()
{
    std::lock_guard<std::mutex> job(m_JobRunMutex);
    m_Logger << 3 << "BluetoothUpdater::getDeviceState:" << endLine;
    drainFinishedJobs("BluetoothUpdater::getDeviceState: ");
    sendTimedRequest(records::testModule());
    if (!m_pFinishedJobSem->take(DEVICE_STATE_LIMIT_MS))
    {
        // Neither the answer nor its time-out came: a late answer no longer counts, and the
        // time-out's release, should it still come, is drained by the next job.
        m_PendingRequest = 0;
        m_Logger << 4 << "BluetoothUpdater::getDeviceState: no answer within " << DEVICE_STATE_LIMIT_MS
                 << " ms" << endLine;
    }
    const uint32_t state = m_ModuleState;
    m_Logger << 3 << "BluetoothUpdater::getDeviceState: "
             << "return module_state=" << moduleStateName(state) << endLine;
    return state;
}

uint32_t BluetoothUpdater::getFirmwareVersion()
{
    if (m_ModuleState != 0)
    {
        m_Logger << 4 << "BluetoothUpdater::getFirmwareVersion: "
                 << "no successfully getDeviceState before, return 0" << endLine;
        return 0;
    }
    const uint16_t word = m_AlpsFirmware;
    const uint32_t version = toUpdaterFirmwareVersion(word);
    m_Logger << 3 << "BluetoothUpdater::getFirmwareVersion: "
             << "return updater_fw=" << version << " from alps_fw=0x" << hex(word) << endLine;
    return version;
}

uint32_t BluetoothUpdater::toUpdaterFirmwareVersion(uint16_t word)
{
    const uint32_t a = (word >> 12) & 0xF;
    const uint32_t b = (word >> 8) & 0xF;
    const uint32_t c = (word >> 4) & 0xF;
    const uint32_t d = word & 0xF;
    if (a >= 10 && b <= 9 && c <= 9 && d <= 9)
    {
        return (a - 9) * 1000 + b * 100 + c * 10 + d;
    }
    return word + 10000u;
}

bool BluetoothUpdater::updateFirmware(progress::IDownloadStatusTracker* pStatusTracker,
                                      progress::ProgressRange range, const std::string& path,
                                      bool customUpdate)
{
    m_Logger << 3 << "BluetoothUpdater::updateFirmware: source=" << path
             << ", custom_update=" << (customUpdate ? "1" : "0") << endLine;
    std::lock_guard<std::mutex> job(m_JobRunMutex);
    records::Record writeRequest;
    if (!records::writeFirmware(path, writeRequest))
    {
        m_Logger << 4 << "BluetoothUpdater::updateFirmware: path of " << path.size()
                 << " characters does not fit the WriteFirmware request" << endLine;
        return false;
    }
    drainFinishedJobs("BluetoothUpdater::updateFirmware: ");
    {
        std::lock_guard<std::mutex> lock(m_JobMutex);
        m_pStatusTracker = pStatusTracker;
        m_ProgressRange = range;
        m_SourceFile = path;
    }
    // The updater thread reports progress to the tracker only while this call runs. When the
    // update has ended, whichever way, the state goes back to empty: an indication that comes
    // later must not cancel the time-out of the next job (getDeviceState would wait on).
    struct EndUpdate
    {
        BluetoothUpdater& m_Updater;
        ~EndUpdate()
        {
            m_Updater.m_UpdateState = STATE_EMPTY;
            std::lock_guard<std::mutex> lock(m_Updater.m_JobMutex);
            m_Updater.m_pStatusTracker = nullptr;
        }
    } endUpdate{*this};
    m_UpdateResult = false;
    m_UpdateState = STATE_START_ADAPTER;
    sendTimedRequest(records::startAdapter(customUpdate));
    for (;;)
    {
        if (m_pFinishedJobSem->take(ABORT_POLL_MS))
        {
            return m_UpdateResult;
        }
        if (pStatusTracker != nullptr && pStatusTracker->isAborted())
        {
            break;
        }
    }
    sendTimedRequest(records::stopAdapter(true));
    const bool acknowledged = m_pFinishedJobSem->take(STOP_ACKNOWLEDGE_MS);
    m_Logger << 2 << "BluetoothUpdater::updateFirmware: stop request was" << (acknowledged ? "" : " not")
             << " acknowledged" << endLine;
    throw progress::ZuruAbortedException();
}

void BluetoothUpdater::finishJob()
{
    m_PendingRequest = 0;
    m_pFinishedJobSem->release();
}

void BluetoothUpdater::sendWriteFirmware()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_JobMutex);
        path = m_SourceFile;
    }
    records::Record request;
    if (!records::writeFirmware(path, request))
    {
        m_Logger << 4 << "BluetoothUpdater::WriteFirmware: path of " << path.size()
                 << " characters does not fit the request" << endLine;
        sendStop(false);
        return;
    }
    sendTimedRequest(request);
}

void BluetoothUpdater::sendStop(bool aborted)
{
    m_UpdateState = STATE_STOP_ADAPTER;
    sendTimedRequest(records::stopAdapter(aborted));
}

void BluetoothUpdater::reportProgress(int32_t percent)
{
    std::lock_guard<std::mutex> lock(m_JobMutex);
    if (m_pStatusTracker != nullptr)
    {
        m_pStatusTracker->updateProgress(m_ProgressRange.map(static_cast<double>(percent)));
    }
}

void BluetoothUpdater::processWirelessAdapterResponse(const uint8_t* pPayload, uint32_t length)
{
    uint32_t id = 0;
    if (!records::readU32(pPayload, length, 0, id) || length < neededLength(id))
    {
        m_Logger << 4 << "BluetoothUpdater::processWirelessAdapterResponse: dropped a response of " << length
                 << " bytes, response.id=" << id << endLine;
        return;
    }
    const uint32_t state = m_UpdateState;
    const bool answer = id == wire::ARQT_UF_TEST_MODULE || id == wire::ARQT_MC_START_ADAPTER ||
                        id == wire::ARQT_UF_WRITE_FIRMWARE || id == wire::ARQT_MC_STOP_ADAPTER;
    if (answer && id != m_PendingRequest)
    {
        // Its job has ended (a time-out) or it was never asked: acting on it now would
        // start or stop work nobody waits for.
        m_Logger << 4
                 << "BluetoothUpdater::processWirelessAdapterResponse: no pending request for response.id="
                 << id << " (" << arqtName(id) << "), dropped, m_UpdateState=" << updateStateName(state)
                 << endLine;
        return;
    }
    if (answer || (id == wire::ARQT_UF_UPDATE_PROGRESS && state != STATE_EMPTY))
    {
        m_pTimeoutTimer->killTimerAlarm();
        if (!answer)
        {
            m_pTimeoutTimer->setTimer(PROGRESS_SILENCE_MS, false);
        }
    }
    int32_t value = 0;
    records::readI32(pPayload, length, 4, value);
    switch (id)
    {
    case wire::ARQT_UF_TEST_MODULE:
    {
        int32_t moduleOk = 0;
        uint16_t firmware = 0;
        records::readI32(pPayload, length, 8, moduleOk);
        records::readU16(pPayload, length, 12, firmware);
        m_Logger << 3 << "BluetoothUpdater::TestModuleCnf: pending=" << value << ", module_ok=" << moduleOk
                 << ", firmware=0x" << hex(firmware) << endLine;
        if (value != 0)
        {
            m_AlpsFirmware = 0;
            m_ModuleState = 1;
        }
        else if (moduleOk == 0)
        {
            m_AlpsFirmware = 0;
            m_ModuleState = 2;
        }
        else
        {
            m_AlpsFirmware = firmware;
            m_ModuleState = 0;
        }
        finishJob();
        break;
    }
    case wire::ARQT_MC_START_ADAPTER:
        m_Logger << (state == STATE_START_ADAPTER && value != 0 ? 3 : 4)
                 << "BluetoothUpdater::StartAdapterResult: success=" << value
                 << ", m_UpdateState=" << updateStateName(state) << endLine;
        if (state == STATE_EMPTY)
        {
            break;
        }
        if (value == 0)
        {
            finishJob();
            break;
        }
        m_UpdateState = STATE_UPDATE;
        m_CountUpdate = 1;
        sendWriteFirmware();
        break;
    case wire::ARQT_UF_UPDATE_PROGRESS:
        m_Logger << 1 << "BluetoothUpdater::UpdateProgress: progress=" << value
                 << ", m_UpdateState=" << updateStateName(state) << endLine;
        if (state != STATE_EMPTY)
        {
            reportProgress(value);
        }
        break;
    case wire::ARQT_UF_WRITE_FIRMWARE:
        m_Logger << (value == records::ok ? 3 : 4) << "BluetoothUpdater::WriteFirmware: result=" << value
                 << " (" << records::writeResultName(value) << "), m_UpdateState=" << updateStateName(state)
                 << ", m_CountUpdate=" << m_CountUpdate << endLine;
        if (state == STATE_EMPTY)
        {
            break;
        }
        if (value == records::ok)
        {
            m_UpdateResult = true;
        }
        else if ((value == records::update_sync_error || value == records::flash_process_error ||
                  value == records::flash_crc_error) &&
                 m_CountUpdate < m_MaxCountUpdate)
        {
            ++m_CountUpdate;
            sendWriteFirmware();
            break;
        }
        sendStop(false);
        break;
    case wire::ARQT_MC_STOP_ADAPTER:
        m_Logger << (state == STATE_STOP_ADAPTER ? 3 : 4)
                 << "BluetoothUpdater::StopAdapterResult: success=" << value
                 << ", m_UpdateState=" << updateStateName(state) << endLine;
        if (state != STATE_EMPTY)
        {
            finishJob();
        }
        break;
    case wire::ARQT_UF_TEST_MODULE_IND:
    {
        uint16_t firmware = 0;
        records::readU16(pPayload, length, 8, firmware);
        m_Logger << 3 << "BluetoothUpdater::TestModuleInd: module_ok=" << value << ", firmware=0x"
                 << hex(firmware) << ", m_UpdateState=" << updateStateName(state) << endLine;
        break;
    }
    default:
        m_Logger << 4 << "BluetoothUpdater::processWirelessAdapterResponse: unhandled response.id=" << id
                 << ", m_UpdateState=" << updateStateName(state) << endLine;
        break;
    }
}

void BluetoothUpdater::consumeTimer(uint32_t id)
{
    m_Logger << 4 << "BluetoothUpdater::consumeTimer: id=" << id << " (" << eventName(id)
             << "), m_UpdateState=" << updateStateName(m_UpdateState) << endLine;
    if (id == EVENT_TIMEOUT)
    {
        finishJob();
    }
}

void BluetoothUpdater::consumeEvent(uint32_t code)
{
    m_Logger << 1 << "BluetoothUpdater::consumeEvent: EventCode=" << code << " (" << eventName(code) << ")"
             << endLine;
    if (code == EVENT_THREAD_STOP)
    {
        m_StopRequested = true;
    }
}

} // namespace orv::velmora::system::swdownload::device
