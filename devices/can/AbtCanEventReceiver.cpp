/*
 * Carries byte frames between the program and the display over the event bus. A caller's request
 * goes through exchange() and sendRequest(), which notes the first byte of the expected answer,
 * sends the frame and waits on m_Semaphore; receiveEvent() stores the matching frame in m_Answer
 * and wakes it. Frames of the extended protocol take another path: dispatchExtended() hands them
 * to a handler, and most handlers push an event to the state machine's observer. m_Mutex guards
 * the request state and is released during the wait, since receiveEvent() needs it to deliver the
 * answer. One request can be open at a time.
 */
#include "devices/can/AbtCanEventReceiver.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEvents.h"
#include "devices/can/IAbtDeviceSearch.h"
#include "devices/can/api/AbtExtCanFrames.h"
#include "devices/can/api/CanswdlException.h"
#include "devices/can/extcan/ExtCanStm.h"
#include "devices/can/extcan/ExtCanStmObserver.h"
#include "devices/can/extcan/ExtCanStmParameter.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/Clock.h"
#include "state/ZuruAlive.h"

#include <memory>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device::abt
{

using orv::carcom::interface::LostEventNotice;
using orv::carcom::interface::CarCom::LOST_EVENT_NOTICE;
using orv::common::system::MutexGuard;
using orv::communication::event::OrvEventPtr;
using orv::velmora::system::swdownload::definitions::CanswdlException;
using Frames = AbtCanFrames;
using Ext = AbtExtCanFrames;
using orv::velmora::system::swdownload::device::stm::extcan::ExtCanStmParameter;
using E = orv::velmora::system::swdownload::device::stm::extcan::ExtCanStm::EventEnum;

// A null client or serializer is replaced by the process-wide instance. pAbtManager may stay null,
// and the places that start a device search test for it.
AbtCanEventReceiver::AbtCanEventReceiver(IAbtDeviceSearch* pAbtManager,
                                         orv::communication::ICommunicationClient* pClient,
                                         orv::communication::OrvEventSerializer* pSerializer)
    : m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_Logger("orv.system.zuru.device.abt"), m_pAbtManager(pAbtManager), m_Mutex(),
      m_Semaphore(0), m_EventIds{Frames::ORVEVENT_ABT_FROM_DISPLAY, LOST_EVENT_NOTICE}, m_ExpectedResponse(0),
      m_ResendRequests(0)
{
    m_Logger << 1 << "init AbtCanEventReceiver";
    // The deserializer is registered before the subscription, so the first event to arrive can
    // already be decoded.
    m_pSerializer->registerDeserializer(this, m_EventIds);
    m_pClient->subscribe(this, m_EventIds);
}

AbtCanEventReceiver::~AbtCanEventReceiver()
{
    m_Logger << 1 << "destroy AbtCanEventReceiver";
    m_pSerializer->unregisterDeserializer(this);
    m_pClient->unsubscribe(this);
}

// The event id comes first in the buffer and selects the class that reads the rest. An unknown id
// gives an empty pointer, which receiveEvent() ignores.
OrvEventPtr AbtCanEventReceiver::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    const auto id = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr event;
    if (id == Frames::ORVEVENT_ABT_FROM_DISPLAY)
    {
        event.reset(new AbtCanEvent(id));
    }
    else if (id == LOST_EVENT_NOTICE)
    {
        event.reset(new LostEventNotice(id));
    }
    else
    {
        return event;
    }
    buffer >> *event;
    return event;
}

// Puts a copy of the frame on the bus and nothing more: neither m_LastMessage nor the expected
// answer changes, so a frame sent only this way is not repeated on a resend request.
void AbtCanEventReceiver::send(const Bytes& frame)
{
    AbtCanFrame shared(new std::vector<unsigned char>(frame));
    OrvEventPtr event(
        new AbtCanEvent(Frames::ORVEVENT_ABT_TO_DISPLAY, shared, static_cast<int>(frame.size())));
    m_pClient->send(event);
}

// The caller has to hold guard, and holds it again on return. The result is false when no answer
// came in time; when it is true, the answer is in m_Answer and should be read before the guard is
// released.
bool AbtCanEventReceiver::sendRequest(const Bytes& data, MutexGuard& guard, uint32_t timeoutMs)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendRequest";
    if (data.empty())
    {
        throw std::invalid_argument("data.size()>0");
    }
    // The mutex is free while a request waits, so a second caller can get this far. It is turned
    // away, because m_ExpectedResponse and m_Answer have room for one request.
    if (m_ExpectedResponse != 0)
    {
        throw std::runtime_error("illegal asynchronous call to send zuru can message");
    }
    // Set before the mutex is released, so that even an immediate answer finds the byte it is
    // compared with.
    m_ExpectedResponse = Frames::answerOf(data[0]);
    m_Answer.clear();
    send(data);
    // receiveEvent() takes the same mutex to store the answer. Holding it through the wait would
    // make each request time out.
    guard.unlock();
    bool answered = m_Semaphore.down(timeoutMs);
    guard.lock();
    // From here on a late answer no longer matches and cannot be taken for the answer to a later
    // request.
    m_ExpectedResponse = 0;
    // Taking the count here also keeps the semaphore at zero. A count left behind would wake the
    // next request at once, before its own answer had come.
    if (!answered)
    {
        // The answer may have come between the time-out and taking the lock again.
        answered = m_Semaphore.tryDown();
    }
    return answered;
}

// For frames that expect no answer through exchange(). The guard is released on return, so the
// caller must not touch guarded state afterwards.
void AbtCanEventReceiver::sendMessage(const Bytes& data, MutexGuard& guard)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendMessage";
    if (data.empty())
    {
        throw std::invalid_argument("data.size()>0");
    }
    const Bytes frame = data; // data may be m_LastMessage itself
    m_Logger << 2 << "send abt message (size: " << frame.size() << "): " << Frames::dump(frame, 16);
    send(frame);
    // A frame equal to the stored one empties the store, a different one replaces it. After frame
    // A is sent it is stored; repeating A clears it, so a further resend request finds nothing
    // until another frame is sent.
    if (m_LastMessage == frame)
    {
        m_LastMessage.clear();
    }
    else
    {
        m_LastMessage = frame;
    }
    guard.unlock();
}

void AbtCanEventReceiver::sendExtended(const Bytes& frame)
{
    // receivedFlashTimeout() gets here from receiveEvent(), on a thread that already holds
    // m_Mutex, so the mutex has to let its holder lock it again.
    MutexGuard guard(m_Mutex);
    sendMessage(frame, guard);
}

void AbtCanEventReceiver::sendMostStable(uint8_t stable)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendMostStable entry";
    sendExtended(Ext::mostStable(stable));
}

void AbtCanEventReceiver::sendControlStatus(uint8_t value)
{
    m_Logger << 1 << "AbtCanEventReceiver: send control status";
    sendExtended(Ext::controlStatus(value));
}

void AbtCanEventReceiver::sendDeviceDescriptionStatus(const AbtDeviceDescription& description)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendDeviceDescriptionStatus entry";
    m_Logger << 2 << "send device description";
    for (const AbtSwInfo& module : description.modules)
    {
        m_Logger << 2 << "module name: " << module.name << ", hwindex: " << std::hex
                 << static_cast<unsigned>(module.hwIndex) << ", BLVersion: " << module.blVersion
                 << ", AppVersion: " << module.appVersion;
    }
    sendExtended(Ext::deviceDescriptionStatus(description));
}

void AbtCanEventReceiver::sendDownloadStatusStatus(int status)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendDownloadStatusStatus(" << status << ")";
    sendExtended(Ext::downloadStatusStatus(static_cast<uint8_t>(status)));
}

void AbtCanEventReceiver::sendOpenSysFileProcessing()
{
    m_Logger << 1 << "AbtCanEventReceiver::sendOpenSysFileProcessing entry";
    sendExtended(Ext::openSysFileProcessing());
}

void AbtCanEventReceiver::sendOpenSysFileRes(uint8_t handle, uint32_t size)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendOpenSysFileRes entry";
    sendExtended(Ext::openSysFileRes(handle, size));
}

void AbtCanEventReceiver::sendCloseFileResSuccess(uint8_t value)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendCloseFileResSuccess entry";
    sendExtended(Ext::closeFileRes(value));
}

void AbtCanEventReceiver::sendGetBlockExRes(uint32_t count, uint8_t handle, uint32_t offset,
                                            const uint8_t* pData)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendGetBlockExRes entry";
    sendExtended(Ext::getBlockExRes(count, handle, offset, pData));
}

void AbtCanEventReceiver::sendFlashTimeoutRes(int value)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendFlashTimeoutRes(" << value << ")";
    sendExtended(Ext::flashTimeoutRes(static_cast<uint16_t>(value)));
}

void AbtCanEventReceiver::sendErrorStatus(uint8_t code)
{
    m_Logger << 1 << "AbtCanEventReceiver::sendErrorStatus(errorInfo=" << static_cast<unsigned>(code) << ")";
    sendExtended(Ext::errorStatus(code));
}

// Takes the mutex because the handlers push their events while receiveEvent() holds it: the
// observer is not exchanged in the middle of a push. A null pointer switches the events off.
void AbtCanEventReceiver::setStmObserver(stm::extcan::ExtCanStmObserver* pObserver)
{
    MutexGuard guard(m_Mutex);
    m_pStmObserver = pObserver;
}

// Takes ownership of pParameter. With an observer set, the parameter is handed on to it; without
// one, the unique_ptr deletes it here, so the handlers need not ask whether somebody listens. A
// null parameter is allowed.
void AbtCanEventReceiver::pushEvent(int event, orv::common::stm::IEventParameter* pParameter)
{
    std::unique_ptr<orv::common::stm::IEventParameter> parameter(pParameter);
    if (m_pStmObserver != nullptr)
    {
        m_pStmObserver->pushEvent(event, parameter.release());
    }
}

// Only reports the error to the state machine; the handler that calls it carries on afterwards.
void AbtCanEventReceiver::handleExtCanError()
{
    m_Logger << 1 << "AbtCanEventReceiver::handleExtCanError entry";
    pushEvent(E::EVT_CLIENT_PROTOCOL_ERROR, new ExtCanStmParameter(static_cast<uint8_t>(0xF2)));
}

// Reads the first byte, so m_ReceivedData must not be empty; receiveEvent() drops empty frames
// beforehand. A wrong length does not stop the handler, so one frame can push two events, the
// protocol error first and its own after it.
void AbtCanEventReceiver::checkLength()
{
    if (m_ReceivedData.size() != Ext::fixedLength(m_ReceivedData[0]))
    {
        handleExtCanError();
    }
}

// Returns false for a first byte it does not know, and receiveEvent() then tests the frame as an
// answer. The handlers take no argument and read m_ReceivedData, which therefore has to hold this
// same frame before the call.
bool AbtCanEventReceiver::dispatchExtended(const Bytes& frame)
{
    switch (frame[0])
    {
    case Ext::NOTIFICATION_SET:
        receivedNotificationSet();
        return true;
    case Ext::DEVICE_DESCRIPTION_GET:
        receivedDeviceDescriptionGet();
        return true;
    case Ext::DEVICE_DESCRIPTION_SET:
        receivedDeviceDescriptionSet();
        return true;
    case Ext::DOWNLOAD_STATUS_SET_GET:
        receivedDownloadStatusSetGet();
        return true;
    case Ext::OPEN_SYS_FILE_START_RES:
        receivedOpenSysFileStartRes();
        return true;
    case Ext::CLOSE_FILE:
        receivedCloseFile();
        return true;
    case Ext::GET_BLOCK_EX_START_RES:
        receivedGetBlockExStartRes();
        return true;
    case Ext::FLASH_TIMEOUT:
        receivedFlashTimeout();
        return true;
    case Ext::PROGRESS_BAR_SET:
        receivedProgressBarSet();
        return true;
    // Two message kinds share one handler, which tells them apart by the first byte.
    case Ext::CRITICAL_UNLOCK:
    case Ext::MOST_BUS_STABLE_REQUEST:
        receivedMostBusStableRequest();
        return true;
    case Ext::ERROR_INFO_SET:
        receivedErrorInfoSet();
        return true;
    default:
        return false;
    }
}

void AbtCanEventReceiver::receivedNotificationSet()
{
    m_Logger << 1 << "AbtCanEventReceiver::receivedNotificationSet entry";
    // The size is tested first, since taking four bytes from a shorter frame would read past its
    // end. Only a frame with the right start goes on to the length check, so a bad one reports a
    // single error.
    if (m_ReceivedData.size() < 4 ||
        Bytes(m_ReceivedData.begin(), m_ReceivedData.begin() + 4) != Ext::notificationSet())
    {
        handleExtCanError();
    }
    else
    {
        checkLength();
    }
    m_Logger << 2 << "push event EVT_CLIENT_NOTIFICATION";
    // Pushed even after an error was reported, so the observer sees both events.
    pushEvent(E::EVT_CLIENT_NOTIFICATION, new ExtCanStmParameter());
}

void AbtCanEventReceiver::receivedDeviceDescriptionGet()
{
    m_Logger << 1 << "AbtCanEventReceiver::receivedDeviceDescriptionGet entry";
    checkLength();
    m_Logger << 2 << "push event EVT_CLIENT_DEV_DES_GET";
    // The text starts right behind the message's first byte.
    pushEvent(E::EVT_CLIENT_DEV_DES_GET,
              new ExtCanStmParameter(Ext::textAt(m_ReceivedData, 1, Ext::TEXT_SIZE, false)));
}

void AbtCanEventReceiver::receivedDeviceDescriptionSet()
{
    m_Logger << 1 << "AbtCanEventReceiver::receivedDeviceDescriptionSet entry";
    bool complete = false;
    const AbtDeviceDescription description = Ext::readDeviceDescriptionSet(m_ReceivedData, complete);
    if (!complete)
    {
        // Shorter than its module count says: the records it holds whole are taken.
        handleExtCanError();
    }
    m_Logger << 2 << "device name: " << description.name;
    m_Logger << 2 << "AbtCanEventReceiver::receivedDeviceDescriptionSet: max block size: "
             << description.maxBlockSize
             << ", module count: " << static_cast<unsigned>(description.moduleCount);
    for (const AbtSwInfo& module : description.modules)
    {
        m_Logger << 2 << "module name: " << module.name
                 << " (hwindex: " << static_cast<unsigned>(module.hwIndex) << ", blversion: " << std::hex
                 << module.blVersion << ", appversion: " << module.appVersion << ")";
    }
    m_Logger << 2 << "push event EVT_CLIENT_DEV_DES_SET";
    // Sent for an incomplete description as well, after the protocol error, with the records that
    // could be read.
    pushEvent(E::EVT_CLIENT_DEV_DES_SET, new ExtCanStmParameter(description));
}

void AbtCanEventReceiver::receivedDownloadStatusSetGet()
{
    m_Logger << 1 << "AbtCanEventReceiver::receivedDownloadStatusSetGet entry";
    checkLength();
    // The status byte follows the text field, hence the offset of 1 for the message's first byte
    // plus TEXT_SIZE.
    const uint8_t status = Ext::byteAt(m_ReceivedData, 1 + Ext::TEXT_SIZE);
    int event = 0;
    switch (status)
    {
    case Ext::STATUS_NORMAL_OPERATION:
        event = E::EVT_CLIENT_STATUS_NORMAL_OPERATION;
        break;
    case Ext::STATUS_DOWNLOAD_MODE:
        event = E::EVT_CLIENT_STATUS_DOWNLOAD_MODE;
        break;
    case Ext::STATUS_WAITING_FOR_DOWNLOAD:
        event = E::EVT_CLIENT_STATUS_WAITING_FOR_DL;
        break;
    case Ext::STATUS_DOWNLOADING:
        event = E::EVT_CLIENT_STATUS_DOWNLOADING;
        break;
    case Ext::STATUS_REBOOTING:
        event = E::EVT_CLIENT_STATUS_REBOOTING;
        break;
    case Ext::STATUS_DOWNLOAD_FINISHED:
        event = E::EVT_CLIENT_STATUS_DOWNLOAD_FINISHED;
        break;
    case Ext::STATUS_DOWNLOAD_ABORTED:
        m_Logger << 3 << "AbtCanEventReceiver::receivedDownloadStatusSetGet: got download aborted";
        event = E::EVT_CLIENT_STATUS_DOWNLOAD_ABORTED;
        break;
    // Reserved and unknown values return before the push below. They are logged, and the state
    // machine hears nothing of the status itself.
    case 8:
    case 9:
        m_Logger << 3 << "AbtCanEventReceiver::receivedDownloadStatusSetGet: got reserved message";
        return;
    default:
        m_Logger << 3 << "AbtCanEventReceiver::receivedDownloadStatusSetGet: got invalid message";
        return;
    }
    m_Logger << 2 << "push event EVT_CLIENT_STATUS_" << static_cast<unsigned>(status);
    pushEvent(event, new ExtCanStmParameter(Ext::textAt(m_ReceivedData, 1, Ext::TEXT_SIZE, false)));
}

void AbtCanEventReceiver::receivedOpenSysFileStartRes()
{
    m_Logger << 2 << "AbtCanEventReceiver::receivedOpenSysFileStartRes entry";
    checkLength();
    const SOpenSysFileStart request = Ext::readOpenSysFileStart(m_ReceivedData);
    m_Logger << 2 << "Module Name: " << request.moduleName << ", size: " << request.moduleName.size();
    pushEvent(E::EVT_CLIENT_OPEN_SYS_FILE, new ExtCanStmParameter(request));
}

void AbtCanEventReceiver::receivedCloseFile()
{
    m_Logger << 1 << "AbtCanEventReceiver::receivedCloseFile entry";
    checkLength();
    pushEvent(E::EVT_CLIENT_CLOSE_FILE, new ExtCanStmParameter(Ext::byteAt(m_ReceivedData, 1)));
}

void AbtCanEventReceiver::receivedGetBlockExStartRes()
{
    m_Logger << 1 << "AbtCanEventReceiver::receivedGetBlockExStartRes entry";
    checkLength();
    // Byte 1 is passed as a single byte and the 32-bit value is read from offset 2, directly
    // behind it.
    pushEvent(E::EVT_CLIENT_GET_BLOCK_EX,
              new ExtCanStmParameter(Ext::byteAt(m_ReceivedData, 1), Ext::u32At(m_ReceivedData, 2)));
}

// Handled here completely, without an event for the state machine. The value is sent back to the
// display in every case, but only a value other than 0 extends the deadline; with 0 the display
// gets its reply and the deadline stays as it is.
void AbtCanEventReceiver::receivedFlashTimeout()
{
    checkLength();
    const uint16_t value = Ext::u16At(m_ReceivedData, 1);
    m_Logger << 1 << "AbtCanEventReceiver::receivedFlashTimeout: " << value;
    sendFlashTimeoutRes(value);
    if (value != 0)
    {
        utils::ZuruAlive::extendDeadline(value);
    }
}

void AbtCanEventReceiver::receivedProgressBarSet()
{
    m_Logger << 1 << "AbtCanEventReceiver::receivedProgressBarSet entry";
    checkLength();
    pushEvent(E::EVT_CLIENT_PROGRESS_BAR, new ExtCanStmParameter(Ext::byteAt(m_ReceivedData, 1)));
}

void AbtCanEventReceiver::receivedMostBusStableRequest()
{
    m_Logger << 2 << "AbtCanEventReceiver::receivedMostBusStableRequest entry";
    if (m_ReceivedData[0] == Ext::MOST_BUS_STABLE_REQUEST)
    {
        // A display that asks whether the bus is stable may have just started.
        if (m_pAbtManager != nullptr)
        {
            m_pAbtManager->startTryInstantiateDevices();
        }
        // The device search has been started before this check, so a request of the wrong length
        // still triggers it.
        checkLength();
        pushEvent(E::EVT_CLIENT_MOST_STABLE_REQUEST, nullptr);
        return;
    }
    m_Logger << 2 << "ExtCan - Trigger Critical Unlock";
    // A critical unlock counts only with exactly two bytes and a second byte other than 0, which
    // becomes the extension. Anything else is passed over without a protocol error.
    if (m_ReceivedData.size() == 2 && m_ReceivedData[1] != 0)
    {
        utils::ZuruAlive::extendDeadline(m_ReceivedData[1]);
    }
}

void AbtCanEventReceiver::receivedErrorInfoSet()
{
    m_Logger << 1 << "AbtCanEventReceiver::receivedErrorInfoSet entry";
    checkLength();
    pushEvent(E::EVT_CLIENT_ERROR_INFO, new ExtCanStmParameter(Ext::byteAt(m_ReceivedData, 1)));
}

// Blocks the calling thread for one second between the two stable messages, which leaves the
// display time to answer the variant request in between.
void AbtCanEventReceiver::sendDeviceTriggers()
{
    m_Logger << 1 << "AbtCanEventReceiver::"
             << "sendDeviceTriggers";
    sendMostStable(0);
    // Outside the request mechanism: the answer comes as an unsolicited frame and starts
    // the search.
    send(Frames::command(Frames::HW_VARIANT));
    orv::common::time::Clock::sleepMillis(1000);
    sendMostStable(1);
}

void AbtCanEventReceiver::resendLastMessage()
{
    // The first IGNORED_RESEND_REQUESTS requests in a row are skipped and the next one is acted
    // on, after which counting starts again. If the constant were 2, the third request would cause
    // the resend. receiveEvent() sets the counter back on other frames, so requests with such a
    // frame between them do not add up.
    if (++m_ResendRequests <= IGNORED_RESEND_REQUESTS)
    {
        return;
    }
    m_ResendRequests = 0;
    if (!m_LastMessage.empty())
    {
        m_Logger << 1 << "AbtCanEventReceiver::resendLastMessage";
        // receiveEvent() holds m_Mutex at this point already, so this is a second lock by the same
        // thread.
        MutexGuard guard(m_Mutex);
        // Passes the stored frame itself, which sendMessage() then finds equal to m_LastMessage
        // and clears. The same frame is thus not repeated again for later resend requests.
        sendMessage(m_LastMessage, guard);
    }
}

// The order of the tests matters: resend requests come first, then extended messages, then the
// answer to an open request, and whatever is left starts a device search. A first byte known to
// dispatchExtended() is therefore not taken as an answer, even while a request waits.
void AbtCanEventReceiver::receiveEvent(OrvEventPtr& event)
{
    m_Logger << 1 << "AbtCanEventReceiver:received event";
    if (!event)
    {
        return;
    }
    const uint32_t id = event->getEventId();
    if (id == LOST_EVENT_NOTICE)
    {
        const auto* pNotice = dynamic_cast<const LostEventNotice*>(event.get());
        // Only the loss of a frame sent to the display is logged. The waiting request is not woken
        // by it and runs into its time-out.
        if (pNotice != nullptr &&
            static_cast<uint32_t>(pNotice->getData1()) == Frames::ORVEVENT_ABT_TO_DISPLAY)
        {
            m_Logger << 4 << "AbtCanEventReceiver lost event " << static_cast<uint32_t>(pNotice->getData1())
                     << " with error " << pNotice->getData2() << ".";
        }
        return;
    }
    const auto* pFrameEvent = dynamic_cast<const AbtCanEvent*>(event.get());
    if (id != Frames::ORVEVENT_ABT_FROM_DISPLAY || pFrameEvent == nullptr)
    {
        return;
    }
    static const Bytes noBytes;
    // An event without data is treated as an empty frame and dropped below.
    const Bytes& frame = pFrameEvent->getData1() ? *pFrameEvent->getData1() : noBytes;
    m_Logger << 2 << "receive abt event: " << Frames::dump(frame);
    MutexGuard guard(m_Mutex);
    if (frame.empty())
    {
        return;
    }
    // Stored before the dispatch, because the handlers and checkLength() work on this member.
    m_ReceivedData = frame;
    if (frame[0] == Frames::RESEND_REQUEST)
    {
        resendLastMessage();
        return;
    }
    m_ResendRequests = 0;
    if (dispatchExtended(frame))
    {
        return;
    }
    // Only the first byte is compared; whether the rest of the answer is well formed is tested by
    // the method that made the request.
    if (m_ExpectedResponse != 0 && frame[0] == m_ExpectedResponse)
    {
        m_Logger << 2 << "Abt receive event is expected response";
        m_Answer = frame;
        // Cleared along with the delivery, so a second frame of the same kind does not raise the
        // semaphore again for a request already answered.
        m_ExpectedResponse = 0;
        m_Semaphore.up();
        return;
    }
    m_Logger << 2 << "AbtCanEventReceiver: frame answers no waiting request, not taken as an answer";
    // An answer that comes after its time-out ends up here too and starts a search like other
    // unexpected frames.
    if (m_pAbtManager != nullptr)
    {
        m_pAbtManager->startTryInstantiateDevices();
    }
}

// Common path of the requests that wait for an answer. Silence becomes a CanswdlException with
// TIMEOUT; the content is not examined here.
AbtCanEventReceiver::Bytes AbtCanEventReceiver::exchange(const Bytes& request, uint32_t timeoutMs)
{
    MutexGuard guard(m_Mutex);
    if (!sendRequest(request, guard, timeoutMs))
    {
        throw CanswdlException(CanswdlException::TIMEOUT);
    }
    // The copy is made while the guard is still held, so the next request cannot clear m_Answer
    // under it.
    return m_Answer;
}

namespace
{
// Reduces an answer to two codes: 0 becomes SUCCESS, while another value or an unreadable answer
// becomes ERROR_RESPONSE. The display's own error value is lost on the way; a 3 and a 7 look the
// same to the caller.
uint8_t resultOf(const std::optional<uint8_t>& result)
{
    if (!result)
    {
        return CanswdlException::ERROR_RESPONSE;
    }
    return *result == 0 ? CanswdlException::SUCCESS : CanswdlException::ERROR_RESPONSE;
}

// The counterpart of resultOf() for reads: there is no code to return in place of data, so an
// unreadable answer becomes an exception.
template <typename T> T orThrow(std::optional<T>&& value)
{
    if (!value)
    {
        throw CanswdlException(CanswdlException::ERROR_RESPONSE);
    }
    return std::move(*value);
}
} // namespace

// Failures of the exchange come back as a code, so callers can compare with TIMEOUT and repeat.
// The exception for a second request during an open one is not a CanswdlException and still passes
// through.
uint8_t AbtCanEventReceiver::sendCommand(uint8_t command)
{
    try
    {
        return resultOf(Frames::readResult(command, exchange(Frames::command(command), DEFAULT_TIMEOUT_MS)));
    }
    catch (const CanswdlException& e)
    {
        return static_cast<uint8_t>(e.getCode());
    }
}

// Throws for silence and for an unreadable answer alike, with different codes.
AbtPageInformation AbtCanEventReceiver::readPageInfo()
{
    return orThrow(Frames::readPageInfo(exchange(Frames::command(Frames::PAGE_INFO), DEFAULT_TIMEOUT_MS)));
}

std::array<uint8_t, AbtCanFrames::HW_VARIANT_SIZE> AbtCanEventReceiver::readHwVariant()
{
    m_Logger << 1 << "AbtCanEventReceiver::readHwVariant";
    Bytes answer;
    try
    {
        answer = exchange(Frames::command(Frames::HW_VARIANT), DEFAULT_TIMEOUT_MS);
    }
    catch (const CanswdlException&)
    {
        m_Logger << 1 << "AbtCanEventReceiver::readHwVariant timeout";
        throw;
    }
    auto variant = Frames::readHwVariant(answer);
    // An answer did arrive but does not hold a variant. Its size and characters are logged before
    // the exception, as the caller sees only the error code.
    if (!variant)
    {
        m_Logger << 1 << "AbtCanEventReceiver::readHwVariant m_ReceivedData.size()" << answer.size();
        for (uint8_t byte : answer)
        {
            m_Logger << 1 << static_cast<char>(byte);
        }
        throw CanswdlException(CanswdlException::ERROR_RESPONSE);
    }
    return *variant;
}

// Serves both version queries. The command goes into the reader as well as into the request, so
// the answer is read as one to this command.
AbtSoftwareVersion AbtCanEventReceiver::readVersion(uint8_t command, const char* pWhat)
{
    const Bytes characters =
        orThrow(Frames::readVersion(command, exchange(Frames::command(command), DEFAULT_TIMEOUT_MS)));
    m_Logger << 2 << pWhat << characters.size() << " bytes:";
    for (size_t i = 0; i < characters.size(); ++i)
    {
        m_Logger << 2 << "Version[" << (i + 2) << "] = " << static_cast<char>(characters[i]);
    }
    return getSoftwareVersion(characters);
}

// The text keeps all characters, while the number strings the digits together and skips the rest:
// "1.04" gives 104. Different texts can share a number, as "1.10" and "11.0" both give 110.
AbtSoftwareVersion AbtCanEventReceiver::getSoftwareVersion(const Bytes& characters)
{
    AbtSoftwareVersion version;
    version.text.assign(characters.begin(), characters.end());
    for (uint8_t c : characters)
    {
        if (c >= '0' && c <= '9')
        {
            version.number = version.number * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    return version;
}

AbtSoftwareVersion AbtCanEventReceiver::readAppVersion()
{
    return readVersion(Frames::APP_VERSION, "read ABT Can app version with ");
}

AbtSoftwareVersion AbtCanEventReceiver::readBoloVersion()
{
    return readVersion(Frames::BOLO_VERSION, "read ABT Can bolo version with ");
}

// Returns true for the boot loader and false for another readable mode. Silence and unreadable
// answers throw, so a false result means that the display really answered. A time-out of 0 stands
// for the default.
bool AbtCanEventReceiver::testForBoloMode(uint32_t timeoutMs)
{
    const uint32_t timeout = timeoutMs == 0 ? DEFAULT_TIMEOUT_MS : timeoutMs;
    m_Logger << 2 << "AbtCanEventReceiver Test for Bolo Mode with timeout " << timeout;
    Bytes answer;
    try
    {
        answer = exchange(Frames::command(Frames::BOLO_MODE), timeout);
    }
    catch (const CanswdlException&)
    {
        m_Logger << 2 << "AbtCanEventReceiver Test for Bolo Mode Timeout!";
        throw;
    }
    const std::optional<uint8_t> mode = Frames::readMode(answer);
    if (!mode)
    {
        // The second byte is logged only if the answer has one.
        if (answer.size() > 1)
        {
            m_Logger << 2 << "AbtCanEventReceiver Test for Bolo Mode Error!" << static_cast<int>(answer[1])
                     << " bytes:";
        }
        else
        {
            m_Logger << 2 << "AbtCanEventReceiver Test for Bolo Mode Error!"
                     << " bytes:";
        }
        throw CanswdlException(CanswdlException::ERROR_RESPONSE);
    }
    return *mode == Frames::MODE_BOLO;
}

// Returns a code also for a time-out, which lets the device's display-on loop see the silence and
// try again. The requested state is needed a second time to read the answer.
uint8_t AbtCanEventReceiver::setDisplayState(uint8_t state, uint32_t timeoutMs)
{
    try
    {
        const Bytes answer =
            exchange(Frames::displayState(state), timeoutMs == 0 ? DEFAULT_TIMEOUT_MS : timeoutMs);
        return resultOf(Frames::readDisplayStateResult(state, answer));
    }
    catch (const CanswdlException& e)
    {
        return static_cast<uint8_t>(e.getCode());
    }
}

// The request is built once and used for the log, the exchange and the reading of the answer,
// which is evaluated together with what was sent. Failures come back as a code, and repeating the
// page is left to the caller.
uint8_t AbtCanEventReceiver::writePage(uint16_t page, const Bytes& data)
{
    const Bytes request = Frames::writePage(page, data);
    m_Logger << 2 << "send abt event (size: " << request.size() << "): " << Frames::dump(request);
    try
    {
        return resultOf(Frames::readEchoResult(request, exchange(request, DEFAULT_TIMEOUT_MS)));
    }
    catch (const CanswdlException& e)
    {
        return static_cast<uint8_t>(e.getCode());
    }
}

// Throws on failure, unlike writePage(), because the return value is the data. The number of bytes
// received is not compared with length here; the caller has to do that.
AbtCanEventReceiver::Bytes AbtCanEventReceiver::readPage(uint16_t first, uint16_t page, uint16_t length)
{
    const Bytes request = Frames::readPage(first, page, length);
    m_Logger << 2 << "send abt event (size: " << request.size() << "): " << Frames::dump(request);
    return orThrow(Frames::readPageData(exchange(request, DEFAULT_TIMEOUT_MS)));
}

uint8_t AbtCanEventReceiver::writeEeprom(uint16_t address, const Bytes& data)
{
    // Tested outside the try block: data that is too long is the caller's mistake and throws
    // std::invalid_argument before anything is sent, while failures of the exchange return as
    // codes.
    if (data.size() > Frames::MAX_EEPROM_WRITE)
    {
        throw std::invalid_argument("data.size()<256");
    }
    const Bytes request = Frames::writeEeprom(address, data);
    try
    {
        return resultOf(Frames::readEchoResult(request, exchange(request, DEFAULT_TIMEOUT_MS)));
    }
    catch (const CanswdlException& e)
    {
        return static_cast<uint8_t>(e.getCode());
    }
}

// The length is a single byte, so one call can ask for 255 bytes at most. Silence and unreadable
// answers throw.
AbtCanEventReceiver::Bytes AbtCanEventReceiver::readEeprom(uint16_t address, uint8_t length)
{
    return orThrow(Frames::readEepromData(exchange(Frames::readEeprom(address, length), DEFAULT_TIMEOUT_MS)));
}

uint8_t AbtCanEventReceiver::writeSparePartNumber(const std::string& sparePartNumber)
{
    // The number has to have exactly the fixed size; shorter ones are not padded and longer ones
    // not cut. The exception leaves before a frame is built.
    if (sparePartNumber.size() != Frames::PART_NUMBER_SIZE)
    {
        throw std::invalid_argument("sparePartNumber.size() == 11");
    }
    try
    {
        return resultOf(
            Frames::readResult(Frames::WRITE_PART_NUMBER,
                               exchange(Frames::writePartNumber(sparePartNumber), DEFAULT_TIMEOUT_MS)));
    }
    catch (const CanswdlException& e)
    {
        return static_cast<uint8_t>(e.getCode());
    }
}

std::string AbtCanEventReceiver::readSparePartNumber()
{
    return orThrow(
        Frames::readPartNumber(exchange(Frames::command(Frames::READ_EEPROM), DEFAULT_TIMEOUT_MS)));
}

// An empty selector is passed on as such to the frame builder. The result has a fixed size, so an
// answer that cannot fill it ends in an exception and not in a partial record.
std::array<uint8_t, AbtCanFrames::T_RECORD_SIZE>
AbtCanEventReceiver::readTRecord(std::optional<uint8_t> selector)
{
    return orThrow(Frames::readTRecord(exchange(Frames::tRecord(selector), DEFAULT_TIMEOUT_MS)));
}

} // namespace orv::velmora::system::swdownload::device::abt
