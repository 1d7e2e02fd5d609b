/*
 * Connects the diagnosis service to the event bus: requests come in as events, are decoded and are
 * then mostly carried out on a worker. Incoming bytes pass through deserialize, which builds the
 * event type that belongs to the id, and then through receiveEvent, which checks the type, copies
 * the payload and queues a task. Coding requests are the exception and take effect immediately.
 * Answers and status messages leave through sendEvent. The constructor needs a connected client
 * and finishes by announcing the current update state.
 */
#include "diagnosis/ZuruDiagnosis.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/DownloadManager.h"
#include "control/api/progress/IProgressTracker.h"
#include "foundation/FunctionTask.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::diagnosis
{

using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;

namespace
{
// Used in the initialiser list, so a missing client or serializer stops the construction before
// anything is registered or subscribed in the constructor body.
orv::communication::ICommunicationClient* requireClient()
{
    orv::communication::ICommunicationClient* pClient =
        orv::communication::ICommunicationClient::getInstance();
    // The serializer is checked too, because the constructor and destructor use it without a check
    // of their own.
    if (pClient == nullptr || orv::communication::OrvEventSerializer::getInstance() == nullptr)
    {
        // Start-up connects the client before it makes this object.
        throw std::runtime_error("NULL ptr to communication client");
    }
    return pClient;
}

// The id must already have been taken from the buffer, which then stands at the start of the
// payload; the event reads the rest itself.
template <class EventT> OrvEventPtr readEvent(uint32_t id, orv::common::ipc::RpcBuffer& buffer)
{
    OrvEventPtr event(new EventT(id));
    buffer >> *event;
    return event;
}
} // namespace

// m_DownloadObserver receives this while the object is still incomplete, which works because it
// only stores the pointer. m_pComClient must be declared before m_ExternDeviceBusState, which is
// initialised from it.
ZuruDiagnosis::ZuruDiagnosis(
    const orv::common::types::SmartPtr<device::abt::AbtEEpromService>& pEepromService,
    DownloadManager& downloadManager, utils::ZuruWorker& worker, bool externalDevicesConfigured,
    bool mostConfigured)
    : m_Logger("orv.system.zuru.diagnosis"), m_pDownloadManager(&downloadManager),
      m_AbtEEpromService(pEepromService), m_pWorker(&worker), m_pComClient(requireClient()),
      m_DownloadObserver(this), m_SupportedEvents(), m_Medium(0),
      m_ExternDeviceBusState(externalDevicesConfigured, mostConfigured, m_pComClient)
{
    m_Logger << 1 << "init ZuruDiagnosis";
    m_SupportedEvents = events::requestIds();
    // The deserializer is registered before the subscription, so that the first event delivered
    // can already be decoded. Both calls use the same id list.
    orv::communication::OrvEventSerializer::getInstance()->registerDeserializer(this, m_SupportedEvents);
    m_pComClient->subscribe(this, m_SupportedEvents);

    // Where the unit stands, as the download manager restored it.
    switch (m_pDownloadManager->getState())
    {
    case DownloadManager::STATE_STARTED:
    case DownloadManager::STATE_RUNNING:
        // Started and running look the same to the receiver: both are announced as an update that
        // has started.
        sendPlain(events::SOFTWARE_UPDATE_STARTED);
        break;
    case DownloadManager::STATE_FINISHED:
        sendPlain(events::UPDATE_FINISHED);
        // Success means that no module failed; two failed modules, for example, lead to
        // updateFinished(false).
        updateFinished(m_pDownloadManager->getProgressTracker().getFailedModuleCount() == 0);
        break;
    case DownloadManager::STATE_BACK_DOCUMENTATION:
        startBackdocumentation();
        break;
    default:
        // States without a case of their own are announced as idle.
        sendPlain(events::ZURU_IDLE);
        break;
    }
}

ZuruDiagnosis::~ZuruDiagnosis()
{
    m_Logger << 1 << "destroy ZuruDiagnosis";
    // Both the serializer and the client were given this object's address, so both entries have to
    // go before it does.
    orv::communication::OrvEventSerializer::getInstance()->unregisterDeserializer(this);
    m_pComClient->unsubscribe(this);
}

// Picks the event class by id. The class chosen here must match the one receiveEvent asks for
// under the same id, or the request is logged as wrong data and dropped.
OrvEventPtr ZuruDiagnosis::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // The id comes first in the buffer, and reading it moves the buffer on to the payload.
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    m_Logger << 1 << "ZuruDiagnosis::deserialize " << std::hex << id;
    switch (id)
    {
    case events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL:
        return readEvent<MediumChoiceEvent>(id, buffer);
    case events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START:
        return readEvent<StartRoutineEvent>(id, buffer);
    case events::ORVEVENT_CODING_CARCOM_DIAG_REQUEST:
        return readEvent<CodingEvent>(id, buffer);
    case events::ORVEVENT_ADAPTION_WRITING_REQUEST_CARCOM_TO_ZURU:
        return readEvent<AdaptionValuesEvent>(id, buffer);
    case events::ORVEVENT_ADAPTION_READING_REQUEST_CARCOM_TO_ZURU:
        return readEvent<AdaptionMaskEvent>(id, buffer);
    case events::ORVEVENT_ZURU_WRITE_ABT_EEPROM:
        return readEvent<EepromDataEvent>(id, buffer);
    case events::READ_ABT_EEPROM:
        return readEvent<EepromRangeEvent>(id, buffer);
    case events::LOST_EVENT_NOTICE:
        return readEvent<LostEventNoticeEvent>(id, buffer);
    default:
        m_Logger << 1 << "ZuruDiagnosis::deserialize unhandled event " << std::hex << id;
        // An event with the id alone is enough for requests without payload, such as
        // ZURU_CONFIRMATION, which receiveEvent tells apart by id only.
        return OrvEventPtr(new OrvEvent(id));
    }
}

// Checks the real type of the event, since the id alone does not prove that the expected payload
// is there. On a mismatch it logs the given text and returns null, and the caller skips the
// request. The returned pointer refers into the event and is valid only as long as the event is.
template <class EventT> const EventT* ZuruDiagnosis::payloadOf(const OrvEvent& event, const char* pWrongData)
{
    const EventT* pEvent = dynamic_cast<const EventT*>(&event);
    if (pEvent == nullptr)
    {
        m_Logger << 5 << pWrongData;
    }
    return pEvent;
}

// The queued tasks capture this, so the object must still exist when the worker runs them.
void ZuruDiagnosis::queue(orv::common::types::SmartPtr<orv::common::execution::Task> task)
{
    m_pWorker->queueTask(task);
}

// Sorts requests by id and leaves the work to the worker, so that the dispatch thread is not held
// up by it. An empty event pointer is ignored.
void ZuruDiagnosis::receiveEvent(OrvEventPtr& event)
{
    if (!event)
    {
        return;
    }
    const OrvEvent& received = *event;
    switch (received.getEventId())
    {
    case events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL:
        if (const auto* pEvent = payloadOf<MediumChoiceEvent>(
                received,
                "ZuruDiagnosis::receiveEvent ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL contains "
                "wrong data."))
        {
            // Copied by value into the task, because the event may be gone by the time the worker
            // gets to it; the other queued requests do the same.
            const payload::T_RoutineControl_ZURU_Quellenwahl code = pEvent->getData1();
            queue(utils::createFunctionTask([this, code] { chooseMedium(code); }));
        }
        break;
    case events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START:
        if (const auto* pEvent = payloadOf<StartRoutineEvent>(
                received,
                "ZuruDiagnosis::receiveEvent ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START contains wrong data."))
        {
            const payload::T_RoutineControl_ZURU_Start start = pEvent->getData1();
            queue(utils::createFunctionTask([this, start] { startUpdateWithRelease(start); }));
        }
        break;
    case events::ORVEVENT_CODING_CARCOM_DIAG_REQUEST:
        // At once on the dispatch thread: the coding holds for the requests still queued.
        if (const auto* pEvent = payloadOf<CodingEvent>(
                received,
                "ZuruDiagnosis::receiveEvent ORVEVENT_CODING_CARCOM_DIAG_REQUEST contains wrong data."))
        {
            // A reference is enough here, because the coding is used up before this call returns.
            const payload::C_CodingInformation& coding = pEvent->getData1();
            utils::ThreadControl::wakeupAnimation(coding.getStartAnimation());
            // Has an effect only if MOST was configured at construction; the bus state takes its
            // own lock, so the call may come from this thread.
            m_ExternDeviceBusState.setMostRequired(coding.isMostRequired());
        }
        break;
    case events::ORVEVENT_ADAPTION_WRITING_REQUEST_CARCOM_TO_ZURU:
        if (const auto* pEvent = payloadOf<AdaptionValuesEvent>(
                received,
                "ZuruDiagnosis::receiveEvent ORVEVENT_ADAPTION_WRITING_REQUEST_CARCOM_TO_ZURU get wrong "
                "data."))
        {
            const payload::C_DiagRequest_AdaptionDataZuru values = pEvent->getData1();
            queue(utils::createFunctionTask([this, values] { writeAbtAdaptionData(values); }));
        }
        break;
    case events::ORVEVENT_ADAPTION_READING_REQUEST_CARCOM_TO_ZURU:
        if (const auto* pEvent = payloadOf<AdaptionMaskEvent>(
                received,
                "ZuruDiagnosis::receiveEvent ORVEVENT_ADAPTION_READING_REQUEST_CARCOM_TO_ZURU get wrong "
                "data."))
        {
            // The request holds a mask, while readAbtAdaptionData takes a response object, so a
            // response with just the mask set is prepared for it.
            payload::C_DiagResponse_AdaptionDataZuru mask;
            mask.setMask(pEvent->getData1().getMask());
            queue(utils::createFunctionTask([this, mask] { readAbtAdaptionData(mask); }));
        }
        break;
    case events::ORVEVENT_ZURU_WRITE_ABT_EEPROM:
        if (const auto* pEvent = payloadOf<EepromDataEvent>(
                received, "ZuruDiagnosis::receiveEvent ORVEVENT_ZURU_WRITE_ABT_EEPROM contains wrong data."))
        {
            const uint16_t address = pEvent->getData1().m_Address;
            // Copies the whole byte vector, so the task owns its data.
            const std::vector<uint8_t> data = pEvent->getData1().m_Data;
            queue(utils::createFunctionTask([this, address, data] { writeAbtData(address, data); }));
        }
        break;
    case events::READ_ABT_EEPROM:
        if (const auto* pEvent = payloadOf<EepromRangeEvent>(
                received, "ZuruDiagnosis::receiveEvent READ_ABT_EEPROM contains wrong data."))
        {
            const uint16_t address = pEvent->getData1().m_Address;
            const uint16_t length = pEvent->getData1().m_Length;
            queue(utils::createFunctionTask([this, address, length] { readAbtData(address, length); }));
        }
        break;
    case events::ZURU_CONFIRMATION:
        queue(utils::createFunctionTask([this] { zuruConfirmation(); }));
        break;
    case events::SHOW_BACK_DOCUMENTATION:
        queue(utils::createFunctionTask([this] { showBackDocumentationScreen(); }));
        break;
    case events::TRAIN_NAME_LIST_REQUEST:
        queue(utils::createFunctionTask([this] { sendTrainNameList(); }));
        break;
    case events::DOWNLOAD_STATUS_REQUEST:
        queue(utils::createFunctionTask([this] { sendDownloadStatus(); }));
        break;
    case events::MEDIUM_STATUS_REQUEST:
        queue(utils::createFunctionTask([this] { sendMediumStatus(); }));
        break;
    case events::DEVICE_LIST_REQUEST:
        queue(utils::createFunctionTask([this] { sendDeviceListInfo(); }));
        break;
    case events::LOST_EVENT_NOTICE:
        // Checked directly and not through payloadOf, so a notice of another type is passed over
        // without a log entry.
        if (const auto* pEvent = dynamic_cast<const LostEventNoticeEvent*>(&received))
        {
            // Only the loss of one of these outgoing messages is logged; notices about other ids
            // are ignored. The message is not sent again.
            static const uint32_t s_Watched[] = {events::ADAPTION_WRITING_ANSWER,
                                                 events::ADAPTION_READING_ANSWER,
                                                 events::TRAIN_NAME_LIST,
                                                 events::DOWNLOAD_STATUS,
                                                 events::MEDIUM_STATUS,
                                                 events::SOFTWARE_MODULES_STATUS,
                                                 events::ENTER_ZURU_SELECT,
                                                 events::EXIT_ZURU_SELECT,
                                                 events::UPDATE_FINISHED,
                                                 events::BACK_DOCUMENTATION_ABORTED,
                                                 events::DEVICE_LIST};
            // Converted to unsigned to compare with the ids in the table.
            const uint32_t lost = static_cast<uint32_t>(pEvent->getData1());
            for (uint32_t id : s_Watched)
            {
                if (id == lost)
                {
                    m_Logger << 4 << "ZuruDiagnosis lost event " << std::dec << lost << " with error "
                             << pEvent->getData2() << ".";
                    // Leaves only the search loop; the break after the block ends the case.
                    break;
                }
            }
        }
        break;
    default:
        break;
    }
}

// The common way out for the messages sent here. A failed send is logged but neither repeated nor
// reported to the caller, so callers cannot rely on delivery.
void ZuruDiagnosis::sendEvent(OrvEventPtr event)
{
    if (!m_pComClient->send(event))
    {
        m_Logger << 1 << "ZuruDiagnosis::sendEvent - unable to send";
    }
}

// For messages whose id says everything, such as ZURU_IDLE.
void ZuruDiagnosis::sendPlain(uint32_t id)
{
    sendEvent(OrvEventPtr(new OrvEvent(id)));
}

// Converts the number to the enum type of the event without a range check, so the caller must pass
// a value that T_RoutineStopReasons can hold.
void ZuruDiagnosis::sendRoutineAnswer(uint32_t id, int32_t answer)
{
    sendEvent(OrvEventPtr(new RoutineStopEvent(id, static_cast<payload::T_RoutineStopReasons>(answer))));
}

} // namespace orv::velmora::system::swdownload::diagnosis
