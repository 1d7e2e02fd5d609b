/*
 * Turns calls into request events for the service, and incoming events into typed objects, text
 * lines and a recorded list. An incoming event passes through deserialize, which picks its type by
 * id, and then receiveEvent, which tells the line, records the entry and wakes the waiters. The
 * static functions find that type again by dynamic_cast, so a new payload type needs a case in
 * deserialize and a branch in describe, or it shows as a bare name. One mutex orders the telling
 * of lines, another guards the list; receiveEvent takes them one after the other, not nested.
 */
#include "sim/tester/DiagnosisTester.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstdio>

namespace orv::sim::tester
{

namespace diag = orv::velmora::system::swdownload::diagnosis;
namespace events = diag::events;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;

namespace
{
// Makes the event with its id alone and lets the stream operator fill in the rest; the caller must
// have read the id from the buffer already.
template <class EventT> OrvEventPtr readEvent(uint32_t id, orv::common::ipc::RpcBuffer& buffer)
{
    OrvEventPtr event(new EventT(id));
    buffer >> *event;
    return event;
}

// Two digits per byte without separators: the bytes 10 and 255 give "0aff". A count of 0 gives an
// empty text and leaves pBytes unread.
std::string hex(const uint8_t* pBytes, size_t count)
{
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i)
    {
        std::snprintf(digits, sizeof digits, "%02x", pBytes[i]);
        text += digits;
    }
    return text;
}

// No leading zeros, unlike hex: 26 gives "0x1a" and 0 gives "0x0".
std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The text field without NUL padding, quoted.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string describeAdaption(const diag::payload::C_DiagRequest_AdaptionDataZuru& values)
{
    using Values = diag::payload::C_DiagRequest_AdaptionDataZuru;
    uint8_t ambient[Values::DIMMING_AMBIENT_SIZE];
    uint8_t display[Values::DIMMING_DISPLAY_UNIT_SIZE];
    uint8_t value5[Values::ADAPTION_VALUE5_SIZE];
    values.getDimmingAmbientIlluminationAbt(ambient);
    values.getDimmingIlluminationForDisplayUnit(display);
    values.getAdaptionValue5(value5);
    // Copied into locals because hex takes an address; each then prints as an array of one byte.
    const uint8_t hmi = values.getPHmiDisplay();
    const uint8_t damping = values.getPDampingDisplay();
    return "mask=" + hex32(values.getMask()) + " ambient=" + hex(ambient, sizeof ambient) +
           " display=" + hex(display, sizeof display) + " hmi=" + hex(&hmi, 1) +
           " damping=" + hex(&damping, 1) + " value5=" + hex(value5, sizeof value5);
}
} // namespace

DiagnosisTester::DiagnosisTester(orv::communication::CommunicationClient& client,
                                 orv::communication::OrvEventSerializer& serializer,
                                 std::function<void(const std::string&)> onLine)
    : m_Client(client), m_Serializer(serializer), m_OnLine(std::move(onLine))
{
    // Registered before subscribing, so that an event arriving right after the subscription finds
    // its deserializer.
    m_Serializer.registerDeserializer(this, events::sentIds());
    m_Client.subscribe(this, events::sentIds());
}

DiagnosisTester::~DiagnosisTester()
{
    // The reverse of the constructor's order: the subscription goes while the deserializer is
    // still registered.
    m_Client.unsubscribe(this);
    m_Serializer.unregisterDeserializer(this);
}

// The request methods all end here, and the client's result goes back to their callers unchanged.
bool DiagnosisTester::send(OrvEventPtr event)
{
    return m_Client.send(event);
}

bool DiagnosisTester::chooseMedium(int32_t code)
{
    return send(OrvEventPtr(
        new diag::MediumChoiceEvent(events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL,
                                    static_cast<diag::payload::T_RoutineControl_ZURU_Quellenwahl>(code))));
}

bool DiagnosisTester::start(const std::string& releaseName)
{
    return start(diag::payload::T_RoutineControl_ZURU_Start::withName(releaseName));
}

bool DiagnosisTester::start(const diag::payload::T_RoutineControl_ZURU_Start& start)
{
    return send(
        OrvEventPtr(new diag::StartRoutineEvent(events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START, start)));
}

bool DiagnosisTester::showBackDocumentation()
{
    return request(events::SHOW_BACK_DOCUMENTATION);
}

bool DiagnosisTester::confirm()
{
    return request(events::ZURU_CONFIRMATION);
}

bool DiagnosisTester::sendCoding(const diag::payload::C_CodingInformation& coding)
{
    return send(OrvEventPtr(new diag::CodingEvent(events::ORVEVENT_CODING_CARCOM_DIAG_REQUEST, coding)));
}

// A plain OrvEvent carries nothing but its id, which is all that these requests need;
// showBackDocumentation and confirm use it too.
bool DiagnosisTester::request(uint32_t id)
{
    return send(OrvEventPtr(new OrvEvent(id)));
}

// Writing sends the bytes and gets a range back, reading sends a range and gets the bytes back.
// The two event types therefore swap roles between request and answer, as the cases in deserialize
// show.
bool DiagnosisTester::writeEeprom(uint16_t address, const std::vector<uint8_t>& data)
{
    diag::payload::T_ZuruAbtEepromData request;
    request.m_Address = address;
    request.m_Data = data;
    return send(OrvEventPtr(new diag::EepromDataEvent(events::ORVEVENT_ZURU_WRITE_ABT_EEPROM, request)));
}

bool DiagnosisTester::readEeprom(uint16_t address, uint16_t length)
{
    diag::payload::T_ZuruEepromDataRequestResponse request;
    request.m_Address = address;
    request.m_Length = length;
    return send(OrvEventPtr(new diag::EepromRangeEvent(events::READ_ABT_EEPROM, request)));
}

bool DiagnosisTester::writeAdaption(const diag::payload::C_DiagRequest_AdaptionDataZuru& values)
{
    return send(OrvEventPtr(
        new diag::AdaptionValuesEvent(events::ORVEVENT_ADAPTION_WRITING_REQUEST_CARCOM_TO_ZURU, values)));
}

// Only the mask is set in the response payload, which serves as the request here; the values come
// back in an AdaptionValuesEvent.
bool DiagnosisTester::readAdaption(uint8_t mask)
{
    diag::payload::C_DiagResponse_AdaptionDataZuru request;
    request.setMask(mask);
    return send(OrvEventPtr(
        new diag::AdaptionMaskEvent(events::ORVEVENT_ADAPTION_READING_REQUEST_CARCOM_TO_ZURU, request)));
}

// Returns a copy, so the caller can walk it without the lock while more events arrive. The event
// objects themselves are shared with the list.
std::vector<DiagnosisTester::Received> DiagnosisTester::received() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Received;
}

std::vector<std::string> DiagnosisTester::lines() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> lines;
    for (const Received& entry : m_Received)
    {
        lines.push_back(entry.line);
    }
    return lines;
}

// Events recorded before the call count as well, so waiting for a further one means asking for one
// more than are there, as AnswerWait::wait does. A count of 0 returns at once with the matches so
// far. When the limit runs out, the result holds fewer than count entries, possibly none.
std::vector<DiagnosisTester::Received> DiagnosisTester::waitFor(uint32_t id, size_t count,
                                                                std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    std::vector<Received> found;
    // The wait gives up the mutex while it sleeps, so receiveEvent can add entries. The condition
    // is checked once more at the limit, which leaves found up to date then too.
    m_Arrived.wait_for(lock, limit,
                       [&]
                       {
                           // The condition can run several times in one wait; without emptying the
                           // list, earlier matches would be counted again.
                           found.clear();
                           for (const Received& entry : m_Received)
                           {
                               if (entry.id == id)
                               {
                                   found.push_back(entry);
                               }
                           }
                           return found.size() >= count;
                       });
    return found;
}

// Positions taken from received() before this no longer fit the list; AnswerWait::look limits its
// own to the new size.
void DiagnosisTester::clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Received.clear();
}

OrvEventPtr DiagnosisTester::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // The id comes first in the buffer and decides how the bytes after it are read, so each case
    // must name the type whose layout the sender used for that id.
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    switch (id)
    {
    case events::MEDIUM_CHOICE_ANSWER:
    case events::START_ANSWER:
    case events::BACK_DOCUMENTATION_ANSWER:
        return readEvent<diag::RoutineStopEvent>(id, buffer);
    case events::ADAPTION_WRITING_ANSWER:
        return readEvent<diag::AdaptionMaskEvent>(id, buffer);
    case events::ADAPTION_READING_ANSWER:
        return readEvent<diag::AdaptionValuesEvent>(id, buffer);
    case events::TRAIN_NAME_LIST:
        return readEvent<diag::TrainNameListEvent>(id, buffer);
    case events::DOWNLOAD_STATUS:
        return readEvent<diag::DownloadStatusEvent>(id, buffer);
    case events::MEDIUM_STATUS:
        return readEvent<diag::MediumStatusEvent>(id, buffer);
    case events::SOFTWARE_MODULES_STATUS:
    case events::SOFTWARE_INCOMPATIBLE:
        return readEvent<diag::ModulesStatusEvent>(id, buffer);
    case events::WRITE_ABT_EEPROM_ANSWER:
        return readEvent<diag::EepromRangeEvent>(id, buffer);
    case events::READ_ABT_EEPROM_ANSWER:
        return readEvent<diag::EepromDataEvent>(id, buffer);
    case events::DEVICE_LIST:
        return readEvent<diag::DeviceListEvent>(id, buffer);
    // An id without a case becomes a bare event, and whatever follows the id in the buffer stays
    // unread.
    default:
        return OrvEventPtr(new OrvEvent(id));
    }
}

void DiagnosisTester::receiveEvent(OrvEventPtr& event)
{
    // Braced initialisers run from left to right, so the id and the line are taken before
    // release() hands the event to the shared pointer. Moving the event member to the front would
    // break that.
    Received entry{event->getEventId(), describe(*event), std::shared_ptr<const OrvEvent>(event.release())};
    // Printed before anyone waiting sees it: a program that ends on an answer has shown it.
    if (m_OnLine)
    {
        // While someone has the lock of holdLines, the event waits here and is not recorded yet. A
        // holder must therefore not call waitFor for it, as that would only run to its limit.
        // m_Mutex is free during the callback, so the callback may call received() or lines().
        std::lock_guard<std::mutex> lock(m_LineMutex);
        m_OnLine(printed(*entry.event));
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Received.push_back(entry);
    }
    // Wakes all waiters, since each may be waiting for a different id and count.
    m_Arrived.notify_all();
}

// The caller must keep the returned lock in a variable, as a discarded one is released at once.
// Calling this from the onLine callback would deadlock, because that runs with the same mutex
// held.
std::unique_lock<std::mutex> DiagnosisTester::holdLines()
{
    return std::unique_lock<std::mutex>(m_LineMutex);
}

std::string DiagnosisTester::meaningOf(const OrvEvent& event)
{
    if (const auto* pAnswer = dynamic_cast<const diag::RoutineStopEvent*>(&event))
    {
        // The id goes along with the code because several routines answer with this one event
        // type.
        return events::routineAnswerMeaning(event.getEventId(), static_cast<int32_t>(pAnswer->getData1()));
    }
    if (const auto* pStatus = dynamic_cast<const diag::DownloadStatusEvent*>(&event))
    {
        using Status = diag::payload::ZURUTriggerReturnDownloadStatus;
        const Status& status = pStatus->getData1();
        std::string meaning = Status::meaningOf(status.m_DownloadStatus);
        // The module counts are added only while the download runs: 3 started of 12 adds ", 3 of
        // 12 modules started".
        if (status.m_DownloadStatus == Status::RUNNING)
        {
            meaning += ", " + std::to_string(status.m_ModulesStarted) + " of " +
                       std::to_string(status.m_ModulesTotal) + " modules started";
        }
        return meaning;
    }
    return "";
}

// Only the callback is given this form by receiveEvent; the recorded line is the text of describe
// without the meaning.
std::string DiagnosisTester::printed(const OrvEvent& event)
{
    const std::string meaning = meaningOf(event);
    return describe(event) + (meaning.empty() ? "" : " (" + meaning + ")");
}

// Goes through the events in arrival order and stops at the first that decides. For a start, the
// reasons 5 then 3 give REFUSED, and 5 alone gives RUNNING; for any other routine a 5 counts as
// ANSWERED at once.
DiagnosisTester::Outcome DiagnosisTester::outcomeOf(uint32_t answerId, const std::vector<Received>& received)
{
    using Reason = diag::payload::T_RoutineStopReasons;
    bool running = false;
    for (const Received& entry : received)
    {
        if (entry.id != answerId)
        {
            continue;
        }
        const auto* pAnswer = dynamic_cast<const diag::RoutineStopEvent*>(entry.event.get());
        // An answer that is no routine answer has no reason to look at, so its arrival is enough.
        if (pAnswer == nullptr)
        {
            return Outcome::ANSWERED;
        }
        const int32_t reason = static_cast<int32_t>(pAnswer->getData1());
        if (answerId == events::START_ANSWER && reason == Reason::ROUTINE_RUNNING)
        {
            running = true;
            continue;
        }
        return reason == Reason::ROUTINE_REFUSED ? Outcome::REFUSED : Outcome::ANSWERED;
    }
    return running ? Outcome::RUNNING : Outcome::NONE;
}

// Goes by the type of the event object and not by its id, so an event built by hand is described
// like a received one.
std::string DiagnosisTester::describe(const OrvEvent& event)
{
    const uint32_t id = event.getEventId();
    std::string line = events::nameOf(id);
    if (const auto* pAnswer = dynamic_cast<const diag::RoutineStopEvent*>(&event))
    {
        return line + " " + std::to_string(static_cast<int32_t>(pAnswer->getData1()));
    }
    if (const auto* pMask = dynamic_cast<const diag::AdaptionMaskEvent*>(&event))
    {
        return line + " mask=" + hex32(pMask->getData1().getMask());
    }
    if (const auto* pValues = dynamic_cast<const diag::AdaptionValuesEvent*>(&event))
    {
        return line + " " + describeAdaption(pValues->getData1());
    }
    if (const auto* pNames = dynamic_cast<const diag::TrainNameListEvent*>(&event))
    {
        // The count comes before the names, so an empty list still shows as 0.
        line += " " + std::to_string(pNames->getData1().size());
        for (const std::string& name : pNames->getData1())
        {
            line += " " + quoted(name);
        }
        return line;
    }
    if (const auto* pStatus = dynamic_cast<const diag::DownloadStatusEvent*>(&event))
    {
        const auto& status = pStatus->getData1();
        return line + " " + std::to_string(status.m_DownloadStatus) + " " +
               std::to_string(status.m_ModulesStarted) + " " + std::to_string(status.m_ModulesTotal);
    }
    if (const auto* pMedium = dynamic_cast<const diag::MediumStatusEvent*>(&event))
    {
        const auto& status = pMedium->getData1();
        return line + " " + std::to_string(status.m_FirstStatus) + " " +
               std::to_string(status.m_SecondStatus) + " " + std::to_string(status.m_ThirdStatus);
    }
    if (const auto* pModules = dynamic_cast<const diag::ModulesStatusEvent*>(&event))
    {
        const auto& record = pModules->getData1();
        // The text appears twice: in hex as the whole field, padding included, then in quotes as
        // getText gives it.
        return line + " status=" + std::to_string(record.m_Status) +
               " info=" + hex(record.m_Info, sizeof record.m_Info) +
               " text=" + hex(reinterpret_cast<const uint8_t*>(record.m_Text), sizeof record.m_Text) + " " +
               quoted(record.getText());
    }
    if (const auto* pWritten = dynamic_cast<const diag::EepromRangeEvent*>(&event))
    {
        return line + " " + hex32(pWritten->getData1().m_Address) + " " +
               std::to_string(pWritten->getData1().m_Length);
    }
    if (const auto* pRead = dynamic_cast<const diag::EepromDataEvent*>(&event))
    {
        const auto& data = pRead->getData1().m_Data;
        // Address, number of bytes, then the bytes: 1 and 255 at address 16 give "0x10 2 01ff".
        return line + " " + hex32(pRead->getData1().m_Address) + " " + std::to_string(data.size()) + " " +
               hex(data.data(), data.size());
    }
    if (const auto* pList = dynamic_cast<const diag::DeviceListEvent*>(&event))
    {
        using Record = diag::payload::FunctionModuleIdentification;
        line += " " + std::to_string(pList->getData1().size());
        for (const Record& record : pList->getData1())
        {
            // The hardware index is decimal and the versions are hex: index 2 with versions 16 and
            // 26 ends in ":2:0x10:0x1a".
            line += " " + Record::getName(record.m_DeviceName) + "/" + Record::getName(record.m_ModuleName) +
                    ":" + std::to_string(record.m_HardwareIndex) + ":" + hex32(record.m_BootloaderVersion) +
                    ":" + hex32(record.m_ApplicationVersion);
        }
        return line;
    }
    // Reached by events of none of the types above, which show as their name alone.
    return line;
}

} // namespace orv::sim::tester
