/*
 * Connects the MOST ring with download control: it turns bus events into typed requests, answers
 * them and passes their outcome to the state machines of the manager and the devices.
 * onCarComEvent only decodes, checks and queues a request; its handler then sends the answer and
 * fires machine events, which go through the same pusher. Commands go the other way through
 * sendDownloadControl, which can wait for a device's status on a semaphore raised at reception.
 * initialize must follow construction, and the destructor takes things down in a fixed order,
 * because bus, MOST thread, timers and devices all refer to objects owned here.
 */
#include "devices/most/MostDownloadManager.h"

#include "bus/ICommunicationClient.h"
#include "bus/carcom/CarComEvents.h"
#include "control/LameClientHandling.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/IProgressTracker.h"
#include "devices/most/InicStateEventReceiver.h"
#include "devices/most/MostDevice.h"
#include "devices/most/MostEventFactory.h"
#include "devices/most/MostEventPusher.h"
#include "devices/most/api/MostEventNames.h"
#include "devices/most/stm/ParameterContainer.h"
#include "devices/most/stm/StmEventWrapper.h"
#include "devices/most/stm/device/MostDeviceStm.h"
#include "devices/most/stm/manager/Data.h"
#include "foundation/FunctionTask.h"
#include "platform/common/time/Clock.h"
#include "state/PowerEvents.h"
#include "state/ZuruAlive.h"

#include <boost/bind/bind.hpp>
#include <exception>
#include <ios>
#include <mutex>
#include <sstream>

namespace orv::velmora::system::swdownload::device::most
{

using namespace orv::carcom::mostswdl;
using orv::common::stm::EventId;
using orv::common::stm::IEventParameter;
using orv::common::types::SmartPtr;
using DevEvt = stm::device::MostDeviceStm::EventEnum;
using MgrEvt = stm::manager::MostMgrStm::EventEnum;
namespace CarCom = orv::carcom::interface::CarCom;
using utils::ZuruAlive;

namespace
{
// The notice keeps its id on the bus; the vehicle-communication path hands it over with the
// bus bits cleared, as it does for every id of the subscription.
constexpr uint32_t LOST_EVENT_NOTICE_RECEIVED =
    CarCom::fromBusId(CarCom::toBusId(MostEventId::LOST_EVENT_NOTICE));

std::string decimal(uint32_t value)
{
    return std::to_string(value);
}
} // namespace

// The list serves twice: initialize subscribes to these ids, and handleLostEvent uses them to tell
// whether a lost event concerns this manager. A new request therefore needs an entry here as well
// as a handler. EVENT_COUNT must match the number of entries, as a shorter list would be filled up
// with zeros.
const uint32_t MostDownloadManager::mostDeviceEvents[EVENT_COUNT] = {
    MostEventId::LOST_EVENT_NOTICE,
    MostEventId::Notification_FB,
    MostEventId::DeviceDescription_FB,
    MostEventId::DownloadControl_FB,
    MostEventId::DownloadStatus_FB,
    MostEventId::DeviceReadyState_FB,
    MostEventId::MetaInfo_FB,
    MostEventId::OpenFile_FB,
    MostEventId::OpenSystemFile_FB,
    MostEventId::CloseFile_FB,
    MostEventId::GetBlockEx_FB,
    MostEventId::UserInfo_FB,
    MostEventId::ProgressBar_FB,
    MostEventId::DownloadVersion_FB,
    MostEventId::KeepAlive_FB,
    MostEventId::FlashTimeout_FB,
    MostEventId::ErrorInfo_FB,
    MostEventId::DownloadManagerAvailability_FB,
    MostEventId::FBlockApplicationStatus_FB,
};

// Tells onCarComEvent whether the manager can take events. It is one flag for the class, set as
// the last step of construction and cleared early in destruction, so the code counts on one
// manager at a time.
bool MostDownloadManager::s_Alive = false;
orv::common::system::Mutex MostDownloadManager::s_AliveMutex;

// Without a client the process-wide one is used. The transmitter is built from m_pClient and not
// from the parameter, so it gets that fallback too; this needs m_pClient to be declared before
// m_Transmitter. The status semaphore starts empty and holds at most one signal.
MostDownloadManager::MostDownloadManager(GuardedDownloadDeviceList& deviceList,
                                         orv::communication::ICommunicationClient* pClient,
                                         orv::communication::OrvEventSerializer* pSerializer)
    : CarComEventReceive(pClient, pSerializer), m_pData(nullptr), m_pMachine(nullptr), m_pObserver(),
      m_pPusher(nullptr), m_Logger("orv.system.zuru.device.most.mgr"), m_ReceiveContext(), m_FileHandler(),
      m_AckTimer(this), m_AckDeviceId(0), m_AckMsgId(0), m_AckAnswerId(MostEventId::DeviceDescription_MGR),
      m_AckSenderHandle(0), m_StatusSemaphore(0, 1), m_DeviceList(deviceList),
      m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer), m_Transmitter(m_pClient)
{
    // The data comes before the machine, which is built on it; the destructor deletes them in the
    // opposite order.
    m_pData = stm::ensureAllocated(new stm::manager::Data(this));
    m_pMachine = stm::ensureAllocated(new stm::manager::MostMgrStm(m_pData));
    m_pObserver.reset(new stm::StmObserveWorker<stm::manager::MostMgrStm, 3>("MostDownloadManager"));
    m_pPusher = stm::ensureAllocated(new MostEventPusher());
    m_pMachine->addObserver(m_pObserver.get());
    std::lock_guard<orv::common::system::Mutex> lock(s_AliveMutex);
    // Set last: until here onCarComEvent drops what it gets, so it cannot reach a pusher that does
    // not exist yet.
    s_Alive = true;
}

MostDownloadManager::~MostDownloadManager()
{
    m_Logger << 1 << "Finishing up MOST download manager";
    // Before reception ends: the restart waits for the devices' reports of their mode, which
    // would otherwise be dropped, so it always ran into all its time-outs.
    if (m_pData->isDownloadModeActive())
    {
        restartDeviceApplications();
    }
    {
        // Taking the lock waits for an onCarComEvent that is still running, so after this block no
        // callback uses the pusher. The lock is given back before stopReceiving, so a callback
        // waiting for it can see the flag and return.
        std::lock_guard<orv::common::system::Mutex> lock(s_AliveMutex);
        s_Alive = false;
    }
    // Events are dropped from here on anyway; ending the subscription now keeps the bus from
    // calling into a receiver whose destruction has begun.
    stopReceiving();
    // The MOST thread ends first, dropping the requests still queued: the files and the ack
    // timer are its own, so they are closed once nothing can use them any more.
    m_pPusher->stop();
    m_AckTimer.stop();
    m_FileHandler.closeAll();
    m_Logger << 1 << "Destroying MOST download manager";
    // Download control may hold the devices longer than the MOST thread lived: their timers
    // stop for good, and nothing they fire may reach the queues that go next.
    m_pData->getDeviceCollection().forEach([](SmartPtr<MostDevice> device)
                                           { device->detachFromMostThread(); });
    // Possible only now that the thread has stopped and each device has been detached, since the
    // devices hold a pointer to this pusher.
    delete m_pPusher;
    m_pPusher = nullptr;
    // The machine must let go of the observer before the observer is destroyed, and the machine
    // goes before the data it works on.
    m_pMachine->removeObserver(m_pObserver.get());
    m_pObserver.reset();
    delete m_pMachine;
    m_pMachine = nullptr;
    delete m_pData;
    m_pData = nullptr;
}

// Starts the manager in three steps: the machine's start is queued, the events are subscribed, and
// then the MOST thread begins to work. The start task is thus already waiting when the thread runs
// for the first time, and events that arrive before that are merely queued.
void MostDownloadManager::initialize()
{
    m_Logger << 1 << "Initializing MOST download manager";
    stm::manager::MostMgrStm* pMachine = m_pMachine;
    // The task holds a bare pointer to the machine, which is valid because the destructor stops
    // the pusher before it deletes the machine.
    m_pPusher->pushTask(utils::createFunctionTask([pMachine]() { pMachine->start(nullptr); }));
    registerEvents(mostDeviceEvents, EVENT_COUNT);
    m_pPusher->start();
}

orv::common::stm::StateId MostDownloadManager::getMachineState() const
{
    return m_pMachine->getCurrentState();
}

void MostDownloadManager::onCarComEvent(uint32_t, uint32_t, uint32_t eventId, uint16_t length,
                                        const uint8_t* pData)
{
    // Held for the whole call, so that the destructor cannot go on while an event is being decoded
    // or queued. Work under it should stay short; handling the request is left to the MOST thread.
    std::lock_guard<orv::common::system::Mutex> lock(s_AliveMutex);
    if (!s_Alive)
    {
        return;
    }
    // The notice arrives under another id than the one it is subscribed with, so it is mapped back
    // here; the factory and the op type check then see a single id for it.
    const uint32_t id = (eventId == LOST_EVENT_NOTICE_RECEIVED) ? MostEventId::LOST_EVENT_NOTICE : eventId;
    bool known = false;
    std::unique_ptr<MostEventWrapperBase> message =
        MostEventFactory::create(m_ReceiveContext, *this, id, pData, length, known);
    // An id the factory does not know is logged and dropped. A known id for which it gives no
    // message passes here and is dropped by the null check below.
    if (!known)
    {
        m_Logger << 4 << "Event de-serialization: unhandled eSWD IPC event ID: " << id;
        return;
    }
    // The semaphore is raised here and not in handleDownloadStatus, because sendDownloadControl
    // can itself be waiting on the MOST thread, as it does for handleDownloadManagerAvailability;
    // a handler queued behind it could not wake it. The event counts as a sign from a device even
    // if its op type is refused below.
    if (id == MostEventId::DownloadStatus_FB)
    {
        m_StatusSemaphore.up();
    }
    if (message && isOpTypeAccepted(*message))
    {
        m_pPusher->pushMostEvent(std::move(message));
    }
}

bool MostDownloadManager::isOpTypeAccepted(const MostEventWrapperBase& message) const
{
    const uint32_t id = message.getEventId();
    // The notice is settled before the table of MOST events is asked: only DONT_CARE is accepted
    // for it.
    if (id == MostEventId::LOST_EVENT_NOTICE)
    {
        return message.getOpType() == OpType::DONT_CARE;
    }
    if (findMostEvent(id) == nullptr)
    {
        m_Logger << 4 << "OpType check: unhandled eSWD IPC event ID: " << id;
        return false;
    }
    // The handlers rely on this check: handleDeviceDescription, for one, treats whatever is
    // neither SET nor GET as a rejection by the device.
    if (!isMostOpTypeAccepted(id, message.getOpType()))
    {
        m_Logger << 5 << "Received unexpected opType " << opTypeToString(message.getOpType()) << " in event "
                 << messageToString(message);
        return false;
    }
    return true;
}

uint32_t MostDownloadManager::nextMsgId()
{
    return nextMostMsgId();
}

// Keeps a waiting device informed while its request is worked on: the addressing of the answer is
// stored in members and a cyclic timer sends a processing acknowledgment with it through
// consumeTimer. There is one set of members, so only one request at a time can be covered, and
// each start needs a stopProcessingAck once the work is done.
void MostDownloadManager::startProcessingAck(uint16_t deviceId, uint32_t msgId, uint32_t answerId,
                                             uint16_t senderHandle)
{
    // A timer still running belongs to an earlier request and would go on with the new ids, so it
    // is stopped before they are replaced.
    if (m_AckTimer.isRunning())
    {
        m_Logger << 4 << "Timer for processing ACKs was already created!";
        m_AckTimer.stop();
    }
    // The four values must be in place before the timer starts, as a tick reads them without any
    // further check.
    m_AckDeviceId = deviceId;
    m_AckMsgId = msgId;
    m_AckAnswerId = answerId;
    m_AckSenderHandle = senderHandle;
    // Not fatal: the request is still worked on and answered, only without acknowledgments in
    // between.
    if (!m_AckTimer.startCyclic(PROCESSING_ACK_MS))
    {
        m_Logger << 5 << "Failed to create a timer for sending processing ACKs!";
    }
}

void MostDownloadManager::stopProcessingAck()
{
    m_AckTimer.stop();
}

// Each tick of the timer sends one processing acknowledgment. Ticks with another timer's id are
// ignored, and a failed send is only logged, as the next tick tries again.
void MostDownloadManager::consumeTimer(uint32_t timerId)
{
    if (timerId != m_AckTimer.getId())
    {
        return;
    }
    if (sendProcessingAck())
    {
        m_Logger << 1 << "Sending continuous acknowledgment for function start.";
    }
    else
    {
        m_Logger << 4 << "Failed to send continuous acknowledgment for function start.";
    }
}

void MostDownloadManager::fireStmEvent(EventId event)
{
    fireStmEvent(event, nullptr);
}

// Only queues the event for the manager's machine. The caller cannot count on a changed state when
// this returns, and data the machine needs must be set before the call.
void MostDownloadManager::fireStmEvent(EventId event, std::unique_ptr<IEventParameter> parameter)
{
    m_pPusher->pushStmEvent(std::make_unique<stm::StmEventWrapper>(*m_pMachine, event, std::move(parameter)));
}

template <class Event> bool MostDownloadManager::send(Event& event, uint32_t expectedSize)
{
    return m_Transmitter.sendImpl(event, event, expectedSize);
}

// ---- generic answers

bool MostDownloadManager::sendError(uint16_t deviceId, uint32_t msgId, uint32_t answerId,
                                    const MostErrorPair& error)
{
    // The error answer for requests that carry no sender handle: the handle goes out as 0 and the
    // op type is ERROR. Where the device gave a handle, sendErrorAck returns it with ERROR_ACK.
    msg::ErrorAck_MGR event(answerId, 0, error.code, error.info);
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::ERROR;
    return send(event);
}

bool MostDownloadManager::sendErrorAck(uint16_t deviceId, uint32_t msgId, uint32_t answerId,
                                       uint16_t senderHandle, const MostErrorPair& error)
{
    msg::ErrorAck_MGR event(answerId, senderHandle, error.code, error.info);
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::ERROR_ACK;
    return send(event);
}

// Confirms a request that needs no data in return. The answer goes out under the partner id of the
// request and repeats its message id and op type, so the device can match the two. A request
// without a header is answered to device id 0.
bool MostDownloadManager::acknowledge(const MostEventWrapperBase& request)
{
    msg::Acknowledge_MGR event(getPartnerEventId(request.getEventId()));
    event.msgId = request.getMsgId();
    event.deviceId = request.getHeader() != nullptr ? request.getHeader()->deviceId : 0;
    event.opType = request.getOpType();
    return send(event);
}

// The same confirmation for a request with a sender handle, which is handed back to the device.
bool MostDownloadManager::acknowledge(const MostEventWrapperBase& request, uint16_t senderHandle)
{
    msg::ProcessingAck_MGR event(getPartnerEventId(request.getEventId()), senderHandle);
    event.msgId = request.getMsgId();
    event.deviceId = request.getHeader() != nullptr ? request.getHeader()->deviceId : 0;
    event.opType = request.getOpType();
    return send(event);
}

bool MostDownloadManager::sendProcessingAck()
{
    // Called from the timer while a handler is at work, so it takes its values from the members
    // that startProcessingAck filled and not from a request.
    msg::ProcessingAck_MGR event(m_AckAnswerId.load(), m_AckSenderHandle.load());
    event.msgId = m_AckMsgId;
    event.deviceId = m_AckDeviceId;
    event.opType = OpType::PROCESSING_ACK;
    return send(event);
}

// ---- answer senders of the handlers

bool MostDownloadManager::sendDeviceDescription(uint32_t msgId, uint16_t deviceId,
                                                const MostSwInfoList& swInfos)
{
    // The senders for a single device share one pattern: message id and device id are those of the
    // request. Answers to requests without a sender handle go out as STATUS, the ones with a
    // handle as RESULT_ACK.
    msg::DeviceDescription_MGR event(MostEventId::DeviceDescription_MGR, swInfos);
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::STATUS;
    return send(event);
}

bool MostDownloadManager::sendDownloadStatus(uint32_t msgId, uint16_t deviceId, uint8_t state)
{
    msg::DownloadStatus_MGR event(MostEventId::DownloadStatus_MGR, static_cast<uint16_t>(state));
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::STATUS;
    return send(event);
}

bool MostDownloadManager::sendMetaInfo(uint32_t msgId, uint16_t deviceId, const CSwdMOSTString& tagName,
                                       const CSwdMOSTString& value)
{
    msg::MetaInfo_MGR event(MostEventId::MetaInfo_MGR, tagName, value);
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::STATUS;
    return send(event);
}

bool MostDownloadManager::sendOpenFileResult(bool system, uint16_t deviceId, uint32_t msgId,
                                             uint16_t senderHandle, uint16_t fileHandle, uint32_t fileSize)
{
    // Both kinds of open request share this message; only the event id tells the device which of
    // them is answered.
    msg::OpenFile_MGR event(system ? MostEventId::OpenSystemFile_MGR : MostEventId::OpenFile_MGR,
                            senderHandle, fileHandle, fileSize);
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::RESULT_ACK;
    return send(event);
}

bool MostDownloadManager::sendGetBlockExResult(uint16_t deviceId, uint32_t msgId, uint16_t senderHandle,
                                               uint16_t fileHandle, uint32_t filePosition, uint8_t channel,
                                               uint16_t length, const MostDataBlock& block)
{
    msg::GetBlockEx_MGR event(MostEventId::GetBlockEx_MGR, senderHandle, fileHandle, filePosition, channel,
                              length, block);
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::RESULT_ACK;
    // The expected size grows with the block: 440 bytes of data give 451. The length is widened to
    // 32 bits before the addition, so a large block cannot overflow it.
    return send(event, static_cast<uint32_t>(length) + 11);
}

bool MostDownloadManager::sendCloseFileResult(uint16_t deviceId, uint32_t msgId, uint16_t senderHandle, bool)
{
    // A failed close is answered with sendErrorAck instead, so this answer carries a constant
    // true.
    msg::CloseFile_MGR event(MostEventId::CloseFile_MGR, senderHandle, true);
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::RESULT_ACK;
    return send(event);
}

bool MostDownloadManager::sendFlashTimeoutResult(uint16_t deviceId, uint32_t msgId, uint16_t senderHandle,
                                                 uint16_t)
{
    msg::FlashTimeout_MGR event(MostEventId::FlashTimeout_MGR, senderHandle, static_cast<uint16_t>(1));
    event.msgId = msgId;
    event.deviceId = deviceId;
    event.opType = OpType::RESULT_ACK;
    return send(event);
}

bool MostDownloadManager::sendDownloadManagerAvailability(uint32_t msgId)
{
    // Although this answers a request and repeats its message id, it is addressed to the
    // availability broadcast and not to the device that asked.
    msg::DownloadManagerAvailability_MGR event(MostEventId::DownloadManagerAvailability_MGR,
                                               static_cast<uint8_t>(1));
    event.msgId = msgId;
    event.deviceId = MostAddress::AVAILABILITY_BROADCAST;
    event.opType = OpType::STATUS;
    return send(event);
}

bool MostDownloadManager::sendFBlockApplicationStatus(uint32_t msgId)
{
    msg::FBlockApplicationStatus_MGR event(MostEventId::FBlockApplicationStatus_MGR, static_cast<uint8_t>(0));
    event.msgId = msgId;
    event.deviceId = MostAddress::AVAILABILITY_BROADCAST;
    event.opType = OpType::DONT_CARE;
    return send(event);
}

// ---- handlers

void MostDownloadManager::logNotAcknowledged(const MostEventWrapperBase& request)
{
    m_Logger << 4 << "Failed to acknowledge event " << messageToString(request) << "!";
}

void MostDownloadManager::logNotCompleted(const MostEventWrapperBase& request)
{
    m_Logger << 4 << "Failed to acknowledge completion of event " << messageToString(request) << "!";
}

// Finds the sender of a request by the device id in its header, which must be present. For an
// unknown device it sends the error answer itself, with or without the sender handle as withHandle
// says, and returns an empty pointer; the handler then only has to return and must not answer
// again.
SmartPtr<MostDevice> MostDownloadManager::findDevice(const MostEventWrapperBase& request, bool withHandle,
                                                     uint16_t senderHandle)
{
    const uint16_t deviceId = request.getHeader()->deviceId;
    SmartPtr<MostDevice> device = m_pData->getDeviceCollection().getDeviceById(deviceId);
    if (!device)
    {
        m_Logger << 4 << "Ignoring " << messageToString(request) << " for unknown MOST device " << deviceId;
        const uint32_t answerId = getPartnerEventId(request.getEventId());
        if (withHandle)
        {
            sendErrorAck(deviceId, request.getMsgId(), answerId, senderHandle, MostError::UNKNOWN_DEVICE);
        }
        else
        {
            sendError(deviceId, request.getMsgId(), answerId, MostError::UNKNOWN_DEVICE);
        }
    }
    return device;
}

// Tells the machines which way the ring went: a device count above zero means there are devices to
// talk to, zero means that the function block is gone. A failed acknowledgment is only logged,
// because the news holds whether or not the answer went out.
void MostDownloadManager::handleNotification(const NotificationRequest& request)
{
    const auto& event = request.getEvent();
    std::ostringstream ids;
    bool first = true;
    for (const uint16_t id : request.getDeviceIds())
    {
        ids << (first ? "" : ", ") << id;
        first = false;
    }
    m_Logger << 2 << "Processing Notification event with functionID=" << event.getData1()
             << ", devicesCount=" << static_cast<unsigned>(event.getData2()) << ", deviceIds=[" << ids.str()
             << "]";
    if (!acknowledge(request))
    {
        m_Logger << 5 << "Failed to acknowledge event " << eventIdToString(request.getEventId());
    }
    if (event.getData2() != 0)
    {
        fireStmEvent(MgrEvt::EVT_INFO_NOTIFICATION);
        MostDeviceCollection& devices = m_pData->getDeviceCollection();
        // The callback runs under the lock of the collection, so it only queues an event and does
        // not call the collection.
        devices.forEach([](SmartPtr<MostDevice> device)
                        { device->fireEvent(DevEvt::EVT_INFO_NOTIFICATION); });
        // A second walk, so that the notification is queued for every device before the first one
        // is told to go on after its reboot.
        devices.forEach([](SmartPtr<MostDevice> device) { device->continueAfterReboot(); });
    }
    else
    {
        fireStmEvent(MgrEvt::EVT_FBLOCK_NOT_AVAILABLE);
    }
}

// Serves three cases by op type. With SET a device describes itself, which is how it becomes
// known; with GET a registered device asks which modules it shall load; what remains is a device
// refusing the update. Only SET is accepted from a device that is not registered yet.
void MostDownloadManager::handleDeviceDescription(const DeviceDescriptionRequest& request)
{
    const auto& event = request.getEvent();
    const uint16_t deviceId = event.deviceId;
    if (event.opType == OpType::SET)
    {
        const DeviceIdentifier identifier(event.getData1().toString(), event.getData2());
        const MostSwInfoList& swInfos = request.getSwInfos();
        // A wrong count is logged and does not stop the request; the description keeps both the
        // count and the modules as they came.
        if (event.getData6() != swInfos.size())
        {
            m_Logger << 5 << "Module count " << static_cast<unsigned>(event.getData6())
                     << " does not match the number of de-serialized SwInfos! for device "
                     << identifier.toString();
        }
        m_Logger << 2 << "Processing device description with deviceID=" << deviceId
                 << ", deviceName=" << event.getData1().toString()
                 << ", hardwareInstance=" << static_cast<unsigned>(event.getData2())
                 << ", language=" << static_cast<unsigned>(event.getData3())
                 << ", channel=" << static_cast<unsigned>(event.getData4())
                 << ", maxBlockSize=" << event.getData5()
                 << ", moduleCount=" << static_cast<unsigned>(event.getData6());
        const MostDeviceParams params(deviceId, event.getData1(), event.getData2(), event.getData3(),
                                      event.getData4(), event.getData5(), event.getData6(), swInfos);
        // Looked up by name and hardware instance, not by device id, so a device that returns
        // under another id is still recognised.
        const bool known =
            static_cast<bool>(m_pData->getDeviceCollection().getDevice(params.getDeviceIdentifier()));
        // Without the acknowledgment the description is dropped, and neither the data nor the
        // machine learns of it.
        if (!acknowledge(request))
        {
            logNotAcknowledged(request);
            return;
        }
        // Must be set before the event is queued, because the MOST thread takes the event later
        // and the flag is not part of its parameter.
        m_pData->setDeviceKnown(known);
        fireStmEvent(MgrEvt::EVT_GET_DEVICE_DESCRIPTION,
                     std::make_unique<stm::ParameterContainer1<MostDeviceParams>>(params));
        return;
    }
    SmartPtr<MostDevice> device = findDevice(request, false, 0);
    if (!device)
    {
        return;
    }
    // A question about modules and a rejection both show that the device is alive, so its
    // supervision starts over before either is handled.
    device->resetKeepAliveTimer();
    const std::string deviceText = device->getDeviceIdentifier().toString();
    if (event.opType == OpType::GET)
    {
        m_Logger << 2 << "Processing " << messageToString(request)
                 << " with deviceName=" << event.getData1().toString() << " from MOST device " << deviceText;
        MostSwInfoList swInfos;
        // If the device object cannot name any modules for the running update, the device gets an
        // error, so that it does not wait for an answer.
        if (device->getSwInfosForDownload(swInfos))
        {
            if (sendDeviceDescription(request.getMsgId(), deviceId, swInfos))
            {
                m_Logger << 2 << "Sent the following module infos to device " << deviceText << ": "
                         << swInfosToString(swInfos);
            }
            else
            {
                logNotAcknowledged(request);
            }
        }
        else
        {
            sendError(deviceId, request.getMsgId(), getPartnerEventId(request.getEventId()),
                      MostError::PROCESSING_FAILED);
        }
        return;
    }
    m_Logger << 5 << "Software update was rejected by the MOST device " << deviceText;
    if (!acknowledge(request))
    {
        logNotAcknowledged(request);
    }
    // Reported even if the acknowledgment failed: the update cannot go on for this device either
    // way.
    device->reportDeviceError("Software update was rejected by the client device", 0);
}

// Takes over the download state a device reports. The same state is sent back first, and only if
// that worked is it recorded and passed on, so a device whose answer failed does not count as
// having reported back.
void MostDownloadManager::handleDownloadStatus(const DownloadStatusRequest& request)
{
    const auto& event = request.getEvent();
    const uint16_t deviceId = event.deviceId;
    SmartPtr<MostDevice> device = m_pData->getDeviceCollection().getDeviceById(deviceId);
    if (!device)
    {
        m_Logger << 4 << "Ignoring event " << messageToString(request) << " for unknown MOST device "
                 << deviceId;
        sendError(deviceId, request.getMsgId(), getPartnerEventId(request.getEventId()),
                  MostError::UNKNOWN_DEVICE);
        return;
    }
    const uint8_t state = event.getData2();
    m_Logger << 2 << "Processing " << messageToString(request)
             << " with deviceName=" << event.getData1().toString()
             << ", downloadState=" << static_cast<unsigned>(state) << "_" << downloadStateToString(state)
             << " from MOST device " << device->getDeviceIdentifier().toString();
    if (!sendDownloadStatus(request.getMsgId(), deviceId, state))
    {
        logNotAcknowledged(request);
        return;
    }
    // The state and the report-back flag are set before the event is queued, so they are in place
    // when the machine handles it. Reception has already raised the status semaphore, so a waiting
    // sendDownloadControl may go on before these lines have run.
    device->setDownloadState(state);
    m_pData->setLastDeviceState(state);
    device->setReportedBack(true);
    fireStmEvent(MgrEvt::EVT_DEVICE_STATE, std::make_unique<stm::ParameterContainer1<unsigned char>>(state));
}

// Passes on whether a device is ready. Unlike most handlers it looks the device up by name and
// hardware instance, so the request is matched even if it comes with another device id than the
// registered one; the answer goes to the id in the request.
void MostDownloadManager::handleDeviceReadyState(const DeviceReadyStateRequest& request)
{
    const auto& event = request.getEvent();
    const uint16_t deviceId = event.deviceId;
    const DeviceIdentifier identifier(event.getData1().toString(), event.getData2());
    SmartPtr<MostDevice> device = m_pData->getDeviceCollection().getDevice(identifier);
    if (!device)
    {
        m_Logger << 4 << "Ignoring " << messageToString(request) << " for unknown MOST device "
                 << identifier.toString() << " with device ID " << deviceId;
        sendError(deviceId, request.getMsgId(), getPartnerEventId(request.getEventId()),
                  MostError::UNKNOWN_DEVICE);
        return;
    }
    const uint8_t readyState = event.getData3();
    m_Logger << 2 << "Processing " << messageToString(request)
             << " with readyState=" << static_cast<unsigned>(readyState) << " "
             << readyStateToString(readyState) << " from MOST device "
             << device->getDeviceIdentifier().toString();
    msg::DeviceReadyState_MGR answer(MostEventId::DeviceReadyState_MGR, CSwdMOSTString(""),
                                     static_cast<uint8_t>(0), static_cast<uint8_t>(0));
    answer.msgId = request.getMsgId();
    // The answer goes to the device that asked, like every other answer.
    answer.deviceId = deviceId;
    answer.opType = OpType::STATUS;
    // If the answer cannot be sent, the ready state is not passed on either.
    if (!send(answer))
    {
        logNotAcknowledged(request);
        return;
    }
    // Only these two values reach the device's machine. Any other is logged, after the request has
    // already been answered.
    if (readyState == MostReadyState::READY)
    {
        device->fireEvent(DevEvt::EVT_INFO_DEVICE_READY);
    }
    else if (readyState == MostReadyState::NOT_READY)
    {
        device->fireEvent(DevEvt::EVT_INFO_DEVICE_NOT_READY);
    }
    else
    {
        m_Logger << 4 << "Unhandled device ready state: " << static_cast<unsigned>(readyState) << " "
                 << readyStateToString(readyState) << " from MOST device " << deviceId << " "
                 << event.getData1().toString();
    }
}

// Answers a question for one metainfo value, given by section and tag for a module of the device.
// The value comes from the device object; if there is none, the device gets an error and no event
// is fired.
void MostDownloadManager::handleMetaInfo(const MetaInfoRequest& request)
{
    SmartPtr<MostDevice> device = findDevice(request, false, 0);
    if (!device)
    {
        return;
    }
    const auto& event = request.getEvent();
    m_Logger << 2 << "Processing " << messageToString(request)
             << " with deviceName=" << event.getData1().toString()
             << ", moduleName=" << event.getData2().toString()
             << ", hardwareIndex=" << static_cast<char>(event.getData3())
             << ", section=" << event.getData4().toString() << ", tagName=" << event.getData5().toString()
             << " from MOST device " << device->getDeviceIdentifier().toString();
    CSwdMOSTString value("");
    if (device->getMetaInfoValue(event.getData1(), event.getData2(), event.getData3(), event.getData4(),
                                 event.getData5(), value))
    {
        // Fired before the answer is sent, so the question counts as a sign of life even if
        // sending fails.
        device->fireEvent(DevEvt::EVT_INFO_KEEP_ALIVE);
        m_Logger << 2 << "Answered metainfo request: " << event.getData4().toString() << "["
                 << event.getData5().toString() << "]='" << value.toString() << "'";
        if (!sendMetaInfo(request.getMsgId(), event.deviceId, event.getData5(), value))
        {
            logNotAcknowledged(request);
        }
    }
    else
    {
        m_Logger << 4 << "Failed to retrieve metainfo value!";
        sendError(event.deviceId, request.getMsgId(), getPartnerEventId(request.getEventId()),
                  MostError::GET_META_INFO_FAILED);
    }
}

// Opens the bootloader or application file of a module for the device. The lambda hides which open
// call is used, so openAndAnswer can do the rest for this handler and for handleOpenFile.
void MostDownloadManager::handleOpenSystemFile(const OpenSystemFileRequest& request)
{
    const auto& event = request.getEvent();
    const uint16_t senderHandle = event.getData1();
    SmartPtr<MostDevice> device = findDevice(request, true, senderHandle);
    if (!device)
    {
        return;
    }
    const uint8_t fileType = event.getData5();
    m_Logger << 2 << "Processing " << messageToString(request)
             << " with deviceName=" << event.getData2().toString()
             << ", moduleName=" << event.getData3().toString()
             << ", hardwareIndex=" << static_cast<unsigned>(event.getData4())
             << ", fileType=" << static_cast<unsigned>(fileType) << " from MOST device "
             << device->getDeviceIdentifier().toString();
    // The lambda captures by reference, which holds because openAndAnswer calls it before it
    // returns. The last argument is the name reported on failure: the request has no file name, so
    // the kind of file stands for it, and each type other than the bootloader counts as
    // application file.
    openAndAnswer(
        request, event.deviceId, event.msgId, senderHandle, *device, true,
        [&](uint16_t& fileHandle, uint32_t& fileSize)
        {
            return device->openSystemFile(event.getData2(), event.getData3(), event.getData4(), fileType,
                                          fileHandle, fileSize);
        },
        "Failed to open system file!",
        fileType == MOST_FILE_TYPE_BOOTLOADER ? "bootloader file" : "application file");
}

void MostDownloadManager::handleOpenFile(const OpenFileRequest& request)
{
    const auto& event = request.getEvent();
    const uint16_t senderHandle = event.getData1();
    SmartPtr<MostDevice> device = findDevice(request, true, senderHandle);
    if (!device)
    {
        return;
    }
    // Kept as a string of its own because it is used three times: in the log, in the failure line
    // and as the name reported for a failed open.
    const std::string fileName = event.getData5().toString();
    m_Logger << 2 << "Processing " << messageToString(request) << " with senderHandle=" << senderHandle
             << ", deviceName=" << event.getData2().toString()
             << ", moduleName=" << event.getData3().toString()
             << ", hardwareIndex=" << static_cast<unsigned>(event.getData4()) << ", fileName=" << fileName
             << " from MOST device " << device->getDeviceIdentifier().toString();
    openAndAnswer(
        request, event.deviceId, event.msgId, senderHandle, *device, false,
        [&](uint16_t& fileHandle, uint32_t& fileSize)
        {
            return device->openFile(event.getData2(), event.getData3(), event.getData4(), event.getData5(),
                                    fileHandle, fileSize);
        },
        "Failed to open file: " + fileName, fileName);
}

// The common course of both open requests: acknowledge cyclically while the file is opened, stop
// that, then send either the handle and size or an error. The open call fills handle and size only
// for a success, so they are used in that case alone.
void MostDownloadManager::openAndAnswer(const MostEventWrapperBase& request, uint16_t deviceId,
                                        uint32_t msgId, uint16_t senderHandle, MostDevice& device,
                                        bool system, const std::function<bool(uint16_t&, uint32_t&)>& open,
                                        const std::string& failureLine, const std::string& reportedName)
{
    uint16_t fileHandle = 0;
    uint32_t fileSize = 0;
    startProcessingAck(deviceId, msgId, getPartnerEventId(request.getEventId()), senderHandle);
    const bool opened = open(fileHandle, fileSize);
    // Stopped before either answer goes out, as a processing acknowledgment after the final answer
    // would tell the device that work is still going on.
    stopProcessingAck();
    if (!opened)
    {
        m_Logger << 4 << failureLine;
        // The device gets its error first; then the failure goes to the device object with code 2,
        // while a failed block read uses 3. No keep-alive is fired on this path.
        sendErrorAck(deviceId, msgId, getPartnerEventId(request.getEventId()), senderHandle,
                     MostError::OPEN_FILE_FAILED);
        device.reportFileError(reportedName, 2);
        return;
    }
    if (!sendOpenFileResult(system, deviceId, msgId, senderHandle, fileHandle, fileSize))
    {
        logNotCompleted(request);
    }
    // Both events are fired even if the result could not be sent, unlike in handleGetBlockEx,
    // where a block that was not delivered counts as nothing served. The second event is the same
    // for system files and other files.
    device.fireEvent(DevEvt::EVT_INFO_KEEP_ALIVE);
    device.fireEvent(DevEvt::EVT_REQ_OPEN_SYSTEM_FILE);
}

// Reads one block of an open file and sends it. Position and handle come from the request, while
// channel, length and data are filled in by the device object, so the request has no say in the
// size of the block.
void MostDownloadManager::handleGetBlockEx(const GetBlockExRequest& request)
{
    const auto& event = request.getEvent();
    const uint16_t senderHandle = event.getData1();
    SmartPtr<MostDevice> device = findDevice(request, true, senderHandle);
    if (!device)
    {
        return;
    }
    const uint16_t fileHandle = event.getData2();
    const uint32_t filePosition = event.getData3();
    m_Logger << 2 << "Processing " << messageToString(request) << " with senderHandle=" << senderHandle
             << ", fileHandle=" << fileHandle << ", filePosition=" << filePosition << " from MOST device "
             << device->getDeviceIdentifier().toString();
    MostDataBlock block;
    uint8_t channel = 0;
    uint16_t length = 0;
    startProcessingAck(event.deviceId, event.msgId, getPartnerEventId(request.getEventId()), senderHandle);
    const bool read = device->readFileBlock(fileHandle, filePosition, channel, length, block);
    stopProcessingAck();
    // Only a block that was both read and sent counts as a sign of life. If the read worked and
    // the sending failed, the device gets an error but no file error is reported; that is kept for
    // a read that failed.
    if (read)
    {
        if (sendGetBlockExResult(event.deviceId, event.msgId, senderHandle, fileHandle, filePosition, channel,
                                 length, block))
        {
            device->fireEvent(DevEvt::EVT_INFO_KEEP_ALIVE);
            return;
        }
        // The device waits for its block: it gets the error instead, and nothing was served
        // that would count as a sign of life.
        logNotCompleted(request);
        sendErrorAck(event.deviceId, event.msgId, getPartnerEventId(request.getEventId()), senderHandle,
                     MostError::GET_BLOCK_FAILED);
        return;
    }
    m_Logger << 4 << "Failed to get file block from file with handle " << fileHandle << " at position "
             << filePosition;
    sendErrorAck(event.deviceId, event.msgId, getPartnerEventId(request.getEventId()), senderHandle,
                 MostError::GET_BLOCK_FAILED);
    // The file name is not known here, so the handle is reported in its place.
    device->reportFileError("file handle " + decimal(fileHandle), 3);
}

// Closes a file by the handle the device got when it was opened. A failure is answered with an
// error but not reported as a file error, so it does not reach the error handling of the update as
// a failed open or read does.
void MostDownloadManager::handleCloseFile(const CloseFileRequest& request)
{
    const auto& event = request.getEvent();
    const uint16_t senderHandle = event.getData1();
    SmartPtr<MostDevice> device = findDevice(request, true, senderHandle);
    if (!device)
    {
        return;
    }
    const uint16_t fileHandle = event.getData2();
    m_Logger << 2 << "Processing " << messageToString(request) << " with senderHandle=" << senderHandle
             << ", fileHandle=" << fileHandle << " from MOST device "
             << device->getDeviceIdentifier().toString();
    startProcessingAck(event.deviceId, event.msgId, getPartnerEventId(request.getEventId()), senderHandle);
    const bool closed = device->closeFile(fileHandle);
    stopProcessingAck();
    if (!closed)
    {
        m_Logger << 4 << "Failed to close file!";
        sendErrorAck(event.deviceId, event.msgId, getPartnerEventId(request.getEventId()), senderHandle,
                     MostError::CLOSE_FILE_FAILED);
        return;
    }
    if (!sendCloseFileResult(event.deviceId, event.msgId, senderHandle, true))
    {
        logNotCompleted(request);
    }
    // First the sign of life, then the close itself; both are fired even if the result could not
    // be sent.
    device->fireEvent(DevEvt::EVT_INFO_KEEP_ALIVE);
    device->fireEvent(DevEvt::EVT_REQ_CLOSE_FILE);
}

// Lets a device announce how long it will be busy flashing. The result is sent first, and the
// timer is changed through an event to the device's machine even if that sending failed.
void MostDownloadManager::handleFlashTimeout(const FlashTimeoutRequest& request)
{
    const auto& event = request.getEvent();
    SmartPtr<MostDevice> device = findDevice(request, false, 0);
    if (!device)
    {
        return;
    }
    const uint16_t senderHandle = event.getData1();
    const uint16_t timeout = event.getData2();
    m_Logger << 2 << "Processing " << messageToString(request) << " with senderHandle=" << senderHandle
             << ", timeout=" << timeout << " from MOST device " << device->getDeviceIdentifier().toString();
    if (!sendFlashTimeoutResult(event.deviceId, event.msgId, senderHandle, 1))
    {
        logNotCompleted(request);
    }
    // Zero ends the supervision and any other value starts it: 0 gives the stop event, 120 the
    // start event with 120 as its parameter.
    if (timeout == 0)
    {
        device->fireEvent(DevEvt::EVT_STOP_FLASH_TIMEOUT);
    }
    else
    {
        device->fireEvent(DevEvt::EVT_START_FLASH_TIMEOUT,
                          std::make_unique<stm::ParameterContainer1<unsigned short>>(timeout));
    }
}

void MostDownloadManager::handleKeepAlive(const KeepAliveRequest& request)
{
    const auto& event = request.getEvent();
    const uint16_t senderHandle = event.getData1();
    SmartPtr<MostDevice> device = findDevice(request, true, senderHandle);
    if (!device)
    {
        return;
    }
    m_Logger << 2 << "Processing " << messageToString(request) << " with senderHandle=" << senderHandle
             << " from MOST device " << device->getDeviceIdentifier().toString();
    // The sign of life counts only if the device got its acknowledgment; otherwise the keep-alive
    // timer runs on.
    if (acknowledge(request, senderHandle))
    {
        device->fireEvent(DevEvt::EVT_INFO_KEEP_ALIVE);
    }
    else
    {
        m_Logger << 4 << "Failed to acknowledge processing start on event " << messageToString(request)
                 << "!";
    }
}

void MostDownloadManager::handleUserInfo(const UserInfoRequest& request)
{
    SmartPtr<MostDevice> device = findDevice(request, false, 0);
    if (!device)
    {
        return;
    }
    const auto& event = request.getEvent();
    m_Logger << 2 << "Processing " << messageToString(request)
             << " with userInfo=" << userInfoToString(event.getData1(), event.getData2())
             << " from MOST device " << device->getDeviceIdentifier().toString();
    // A request that could not be acknowledged is dropped here and fires no event, not even the
    // keep-alive.
    if (!acknowledge(request))
    {
        logNotAcknowledged(request);
        return;
    }
    device->fireEvent(DevEvt::EVT_INFO_KEEP_ALIVE);
    device->fireEvent(DevEvt::EVT_REQ_SET_USER_INFO);
}

void MostDownloadManager::handleProgressBar(const ProgressBarRequest& request)
{
    SmartPtr<MostDevice> device = findDevice(request, false, 0);
    if (!device)
    {
        return;
    }
    // The percentage is signed, and the log casts it to int because a signed char would be printed
    // as a character.
    const signed char percent = request.getEvent().getData1();
    m_Logger << 2 << "Processing " << messageToString(request)
             << " with progressPercent=" << static_cast<int>(percent) << " from MOST device "
             << device->getDeviceIdentifier().toString();
    if (!acknowledge(request))
    {
        logNotAcknowledged(request);
        return;
    }
    device->fireEvent(DevEvt::EVT_INFO_KEEP_ALIVE);
    device->fireEvent(DevEvt::EVT_REQ_SET_PROGRESS_BAR,
                      std::make_unique<stm::ParameterContainer1<signed char>>(percent));
}

// Passes an error the device found itself to its device object, with the device's code as the
// detail. No keep-alive event goes with it.
void MostDownloadManager::handleErrorInfo(const ErrorInfoRequest& request)
{
    SmartPtr<MostDevice> device = findDevice(request, false, 0);
    if (!device)
    {
        return;
    }
    const uint8_t code = request.getEvent().getData1();
    m_Logger << 5 << "Processing error " << static_cast<unsigned>(code) << " (0x" << std::hex
             << static_cast<unsigned>(code) << std::dec << ")"
             << " from MOST device " << device->getDeviceIdentifier().toString();
    // Unlike user info and progress, the error is passed on even without the acknowledgment, since
    // losing it would let the update run on as if nothing had happened.
    if (!acknowledge(request))
    {
        logNotAcknowledged(request);
    }
    device->reportDeviceError("Client device reported an error", code);
}

void MostDownloadManager::handleDownloadManagerAvailability(const DownloadManagerAvailabilityRequest& request)
{
    m_Logger << 2 << "Processing DownloadManagerAvailability request.";
    // The command follows only if the answer went out. It is broadcast once, without a retry, and
    // this thread waits up to STATUS_WAIT_MS for the first status; that works because reception
    // raises the semaphore on its own.
    if (sendDownloadManagerAvailability(request.getMsgId()))
    {
        broadcastDownloadControl(DownloadCommand::NORMAL_OPERATION, false);
    }
    else
    {
        m_Logger << 5 << "Failed to acknowledge event " << eventIdToString(request.getEventId());
    }
}

// Follows the ring going online or offline. The answer is only a confirmation: if it fails, the
// machines are still told, as the state of the ring has changed all the same.
void MostDownloadManager::handleFBlockApplicationStatus(const FBlockApplicationStatusRequest& request)
{
    const auto& event = request.getEvent();
    const bool online = event.getData1() != 0;
    m_Logger << 2 << "Processing FBlockApplicationStatus, MOST ring is " << (online ? "online" : "offline")
             << ", demo mode is " << (event.getData2() != 0 ? "active" : "inactive");
    if (!sendFBlockApplicationStatus(request.getMsgId()))
    {
        m_Logger << 5 << "Failed to acknowledge event " << eventIdToString(request.getEventId());
    }
    if (online)
    {
        fireStmEvent(MgrEvt::EVT_FBLOCK_AVAILABLE);
    }
    else
    {
        // The devices are told before the manager's machine, so their events are queued ahead of
        // the one that takes the function block away.
        m_pData->getDeviceCollection().forEach(
            [](SmartPtr<MostDevice> device) { device->fireEvent(DevEvt::EVT_INFO_COMMUNICATION_TIMEOUT); });
        fireStmEvent(MgrEvt::EVT_FBLOCK_NOT_AVAILABLE);
    }
}

void MostDownloadManager::handleLostEvent(const LostEventRequest& request)
{
    const auto& notice = request.getEvent();
    // The notice names the lost event as it went on the bus.
    const uint32_t lostId = CarCom::fromBusId(static_cast<uint32_t>(notice.getData1()));
    bool ours = false;
    // The list of subscribed ids decides: a notice for an event nobody here asked for is left
    // without a log line. A lost request is only logged, not asked for again.
    for (const uint32_t id : mostDeviceEvents)
    {
        ours = ours || (id == lostId);
    }
    if (!ours)
    {
        return;
    }
    m_Logger << 4 << "Lost event " << eventIdToString(lostId) << " with error "
             << mostErrorToString(static_cast<uint32_t>(notice.getData2()));
}

// ---- steering the ring

bool MostDownloadManager::sendDownloadControl(const CSwdMOSTString& deviceName, uint16_t deviceId,
                                              uint8_t command, bool waitForStatus, bool retry)
{
    // Cleared once for the command and not per transmission, so a device that answers the first
    // transmission still counts as reported back after a repetition.
    m_pData->getDeviceCollection().resetReportedBack();
    ZuruAlive::setAlive();
    if (waitForStatus)
    {
        // Removes a status left over from before this command, which would otherwise end the wait
        // at once. One tryDown is enough, as the semaphore holds at most one signal.
        m_StatusSemaphore.tryDown();
    }
    bool result = false;
    // Without retry the loop runs once; with it, up to CONTROL_TRANSMISSIONS times until one
    // succeeds. Each transmission gets a message id of its own.
    for (unsigned transmissions = 1;; ++transmissions)
    {
        msg::DownloadControl_MGR event(MostEventId::DownloadControl_MGR, deviceName, deviceId, command);
        event.msgId = nextMsgId();
        event.deviceId = deviceId;
        event.opType = OpType::STATUS;
        if (send(event))
        {
            // The first status from any device ends the wait, so true does not mean that all
            // devices have answered; haveAllDevicesReportedBack tells that.
            result = waitForStatus ? m_StatusSemaphore.down(STATUS_WAIT_MS) : true;
        }
        else
        {
            m_Logger << 5 << "Failed to send download control event for " << deviceName.toString();
            // A failed send returns without any wait for a status, so the pause keeps the
            // repetitions from following each other at once.
            orv::common::time::Clock::sleepMillis(FAILED_SEND_PAUSE_MS);
            result = false;
        }
        if (result || transmissions >= CONTROL_TRANSMISSIONS || !retry)
        {
            return result;
        }
        m_Logger << 4 << "Re-issuing download control command (Retry " << transmissions << " of "
                 << (CONTROL_TRANSMISSIONS - 1) << ")";
        if (waitForStatus)
        {
            // A status that came in after the wait ran out belongs to the previous transmission
            // and must not confirm the next one.
            m_StatusSemaphore.tryDown();
        }
    }
}

bool MostDownloadManager::broadcastDownloadControl(uint8_t command, bool retry)
{
    // Recorded before the command goes out, because devices may answer while this call is still
    // waiting. It stays recorded even if the broadcast fails.
    m_pData->setRequestedMode(command);
    return sendDownloadControl(CSwdMOSTString(MostAddress::CONTROL_BROADCAST_NAME),
                               MostAddress::CONTROL_BROADCAST, command, true, retry);
}

bool MostDownloadManager::broadcastDownloadManagerAvailability(bool available)
{
    msg::DownloadManagerAvailability_MGR event(MostEventId::DownloadManagerAvailability_MGR,
                                               static_cast<uint8_t>(available ? 1 : 0));
    // Sent on the manager's own account and not as an answer, so it takes a new message id and
    // DONT_CARE, where sendDownloadManagerAvailability repeats the request's id and uses STATUS.
    event.msgId = nextMsgId();
    event.deviceId = MostAddress::AVAILABILITY_BROADCAST;
    event.opType = OpType::DONT_CARE;
    return send(event);
}

// Switches the INIC to update mode and back again, waiting for each change to be confirmed. The
// result is true only if both were. The call can block for two waits of INIC_SWITCH_WAIT_MS.
bool MostDownloadManager::criticalMostUnlock()
{
    m_Logger << 3 << "Issuing critical MOST unlock...";
    // Created before the first command is sent, so that a quick confirmation is not missed.
    InicStateEventReceiver receiver(m_pClient, m_pSerializer);
    bool ok = true;
    orv::communication::event::OrvEventPtr on(
        new orv::communication::event::OrvEvent(PowerEvents::INIC_UPDATE_MODE_ON));
    m_pClient->send(on);
    if (!receiver.waitForInicZuruMode(PowerEvents::INIC_MODE_UPDATE, INIC_SWITCH_WAIT_MS))
    {
        m_Logger << 4 << "Failed to switch INIC to update mode!";
        ok = false;
    }
    // Sent even if the first switch was not confirmed: the INIC may have changed late, and without
    // this it would be left in update mode.
    orv::communication::event::OrvEventPtr off(
        new orv::communication::event::OrvEvent(PowerEvents::INIC_UPDATE_MODE_OFF));
    m_pClient->send(off);
    if (!receiver.waitForInicZuruMode(PowerEvents::INIC_MODE_NORMAL, INIC_SWITCH_WAIT_MS))
    {
        m_Logger << 4 << "Failed to switch back INIC from update mode!";
        ok = false;
    }
    return ok;
}

// Asks the manager's machine to bring the devices back to their applications and waits for its
// signal. The event is handled on the MOST thread, so this must run on another one, with reception
// and that thread still working; this is why the destructor calls it first. A time-out is only
// logged and the caller goes on.
void MostDownloadManager::restartDeviceApplications()
{
    m_pData->setDownloadModeRequested(false);
    // Extended before the wait below, which blocks this thread for up to RESTART_WAIT_MS.
    ZuruAlive::extendDeadline(RESTART_DEADLINE_SECONDS);
    m_Logger << 3 << "Re-starting applications on MOST devices...";
    // The machine signals every arrival in normal operation, and the count starts at one:
    // only a signal given after the request may count as the devices' restart.
    while (m_pData->getReadyForRebootSemaphore().tryDown())
    {
    }
    fireStmEvent(MgrEvt::EVT_EXTERN_START_APPLICATION);
    if (m_pData->getReadyForRebootSemaphore().down(RESTART_WAIT_MS))
    {
        m_Logger << 1 << "MOST device applications have been restarted";
    }
    else
    {
        m_Logger << 4 << "Failed to restart all MOST device applications!";
    }
}

// Asks the machine for download mode. The tracker and the request flag are stored each time, even
// if no event follows. If the mode is already active, the event is fired again only with repeat;
// if not, it is fired after a pause and the mode is marked active, which later makes the
// destructor restart the applications.
void MostDownloadManager::requestDownloadMode(bool repeat, progress::IProgressTracker* pTracker)
{
    // May be null; requestUserInput then answers for the user.
    m_pData->setProgressTracker(pTracker);
    m_pData->setDownloadModeRequested(true);
    if (m_pData->isDownloadModeActive())
    {
        if (!repeat)
        {
            return;
        }
    }
    else
    {
        orv::common::time::Clock::sleepMillis(DOWNLOAD_MODE_PAUSE_MS);
        // Marked before the event is queued, so the machine already finds the mode active when it
        // handles the event.
        m_pData->setDownloadModeActive(true);
    }
    fireStmEvent(MgrEvt::EVT_EXTERN_DOWNLOAD_MODE);
}

void MostDownloadManager::notifyDownloadFinished()
{
    fireStmEvent(MgrEvt::EVT_EXTERN_DOWNLOAD_FINISHED);
}

void MostDownloadManager::notifyDownloadAvailable(const DeviceIdentifier& device)
{
    m_Logger << 2 << "Download available for MOST device " << device.toString();
    fireStmEvent(MgrEvt::EVT_DEVICE_REQ_DOWNLOAD_AVAILABLE,
                 std::make_unique<stm::ParameterContainer1<DeviceIdentifier>>(device));
}

// Creates the device object for a description and hands it to two holders: the collection of this
// manager and the device list of download control. The second may keep it longer than this manager
// lives, which is why the destructor detaches each device.
void MostDownloadManager::addNewDevice(const MostDeviceParams& description)
{
    SmartPtr<MostDevice> device;
    try
    {
        // The device keeps references to this manager and its pusher. If its construction throws,
        // nothing has been registered yet, so logging and returning leaves both lists as they
        // were.
        device = SmartPtr<MostDevice>(new MostDevice(*this, *m_pPusher, description));
    }
    catch (const std::exception& e)
    {
        std::ostringstream text;
        text << description;
        m_Logger << 3 << "Failed to create new MOST device " << text.str()
                 << " because of an exception: " << e.what();
        return;
    }
    m_pData->addDevice(device);
    m_DeviceList.registerDevice(SmartPtr<IDownloadDevice>(device));
    std::ostringstream text;
    text << *device;
    m_Logger << 3 << "Added new MOST device: " << text.str();
}

// Gives a registered device a new description. An unknown device is not created here but logged
// and left out.
void MostDownloadManager::updateDeviceInfo(const MostDeviceParams& description)
{
    const DeviceIdentifier& identifier = description.getDeviceIdentifier();
    SmartPtr<MostDevice> device = m_pData->getDeviceCollection().getDevice(identifier);
    if (!device)
    {
        m_Logger << 5 << "Failed to update device info because device is unknown: " << identifier.toString();
        return;
    }
    // A device that is loading keeps its old description, so that its device id, channel and block
    // size do not change under the running transfer. The new one is dropped, not kept for later.
    if (device->getDownloadState() == MostDownloadState::DOWNLOADING)
    {
        m_Logger << 4 << "Received device description for device in MOST state Downloading: "
                 << identifier.toString();
        return;
    }
    std::ostringstream text;
    text << description;
    m_Logger << 2 << "Updating device attributes of MOST device: " << identifier.toString() << ": "
             << text.str();
    device->updateParams(description);
}

// Asks the user how to go on after an error and turns the answer into a machine event. Each path
// fires exactly one event, so the machine is never left waiting for an answer.
void MostDownloadManager::requestUserInput(const std::string& title, const DeviceIdentifier& device,
                                           const std::string& text, uint8_t errorCode)
{
    progress::IProgressTracker* pTracker = m_pData->getProgressTracker();
    // With nobody to show the question to, it counts as not answered in time.
    if (pTracker == nullptr)
    {
        fireStmEvent(MgrEvt::EVT_USER_INPUT_TIMEOUT);
        return;
    }
    const int answer =
        pTracker->showError(title, device.toString(), text, 3, 0, errorCode, POPUP_TIMEOUT_SECONDS);
    // Retry and time-out are told apart; whatever else the tracker returns counts as an abort.
    if (answer == POPUP_ANSWER_RETRY)
    {
        fireStmEvent(MgrEvt::EVT_USER_INPUT_RETRY);
    }
    else if (answer == POPUP_ANSWER_TIMEOUT)
    {
        fireStmEvent(MgrEvt::EVT_USER_INPUT_TIMEOUT);
    }
    else
    {
        fireStmEvent(MgrEvt::EVT_USER_INPUT_ABORT);
    }
}

// Builds and starts the manager for download control. Exceptions are logged here and not passed
// on, and the result is empty if the construction threw, so the caller has to check it before use.
SmartPtr<MostDownloadManager> createMostDownloadManager(GuardedDownloadDeviceList& deviceList,
                                                        const orv::common::logging::Logger& log,
                                                        orv::communication::ICommunicationClient* pClient,
                                                        orv::communication::OrvEventSerializer* pSerializer)
{
    log << 1 << "Creating MOST download manager";
    SmartPtr<MostDownloadManager> manager;
    try
    {
        manager = SmartPtr<MostDownloadManager>(new MostDownloadManager(deviceList, pClient, pSerializer));
        // A static function is registered, so the lookup does not depend on the life of this
        // manager. It is set before initialize, so it is in place when the first device can
        // appear.
        LameClientHandling::setMostDeviceIdLookup(&MostDevice::getMostDeviceId);
        // Kept out of the constructor: the subscription may bring events at once, and they need a
        // manager that is completely built.
        manager->initialize();
    }
    catch (const std::exception& e)
    {
        log << 5 << "Failed to initialize MOST devices (" << e.what() << ")";
    }
    return manager;
}

} // namespace orv::velmora::system::swdownload::device::most
