/*
 * Carries requests to the power controller over an event bus and turns the asynchronous replies
 * into blocking calls. The public send methods go through exchange(), which sends under m_Mutex,
 * frees it and sleeps on m_Semaphore. Incoming events are built by deserialize(), sorted by id in
 * receiveEvent() and, for a response, matched in handleReply(), which stores the data and raises
 * the semaphore. The caller's thread and the event side share m_Pending, m_Replied, m_RequestHead
 * and m_ReplyData, so both touch them with m_Mutex held. Status events take a separate path that
 * ends in the log.
 */
#include "devices/local/PowerControllerEventReceiver.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEvents.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/system/MutexGuard.h"
#include "state/PowerEvents.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

using orv::carcom::interface::LostEventNotice;
using orv::carcom::interface::CarCom::LOST_EVENT_NOTICE;
using orv::common::system::MutexGuard;
using orv::communication::event::OrvEventPtr;
using Frames = PowerControllerFrames;

namespace
{
void appendBytes(std::ostream& out, const uint8_t* pBytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        out << ' ' << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(pBytes[i]);
    }
}

// Both lines end in the same column, so the compared bytes stand one above the other.
std::string mismatchText(const std::vector<uint8_t>& received, const uint8_t* pExpected, uint32_t address,
                         uint32_t length)
{
    std::ostringstream text;
    // The two captions differ by nine characters, the width of three bytes, hence the 3. With 8
    // bytes received and 8 expected, shift is -3: the received line gets three blank groups and
    // both lines end in column 47. A positive shift pads the expected line instead.
    const long shift = static_cast<long>(received.size()) - 3 - static_cast<long>(length);
    text << "\nreceived data:";
    for (long i = 0; i < -shift; ++i)
    {
        text << "   ";
    }
    appendBytes(text, received.data(), received.size());
    text << "\nexpected data at " << std::hex << std::setw(4) << std::setfill('0') << address << ": ";
    for (long i = 0; i < shift; ++i)
    {
        text << "   ";
    }
    appendBytes(text, pExpected, length);
    return text.str();
}
} // namespace

PowerControllerEventReceiver::PowerControllerEventReceiver(
    orv::communication::ICommunicationClient* pClient, orv::communication::OrvEventSerializer* pSerializer)
    : m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_Logger("orv.system.zuru.device"), m_Mutex(), m_Semaphore(0), m_Pending(false),
      m_Replied(false), m_LastStatus{}, m_RequestHead{},
      m_ReplyData(), m_EventIds{Frames::ORVEVENT_POWERC_RESPONSE, LOST_EVENT_NOTICE, PowerEvents::STATE}
{
    // The deserializer is registered ahead of the subscription, so the first event delivered
    // already finds it.
    m_pSerializer->registerDeserializer(this, m_EventIds);
    m_pClient->subscribe(this, m_EventIds);
}

PowerControllerEventReceiver::~PowerControllerEventReceiver()
{
    m_pSerializer->unregisterDeserializer(this);
    m_pClient->unsubscribe(this);
}

bool PowerControllerEventReceiver::sendAndWaitForReply(const PowerControllerFrame& frame)
{
    std::vector<uint8_t> ignored;
    return exchange(frame, "illegal asynchronous call of sendAndWaitForReply", ignored);
}

bool PowerControllerEventReceiver::sendAndWaitForReply(const PowerControllerFrame& frame,
                                                       std::vector<uint8_t>& reply)
{
    // exchange() fills a local vector, so the caller's reply keeps its contents on a time-out or
    // an exception.
    std::vector<uint8_t> data;
    if (!exchange(frame,
                  "illegal asynchronous call of PowerControllerEventReceiver::sendAndWaitForReply (with "
                  "receive buffer)",
                  data))
    {
        return false;
    }
    reply = std::move(data);
    return true;
}

bool PowerControllerEventReceiver::sendAndTestReply(const PowerControllerFrame& frame,
                                                    const std::vector<uint8_t>& image, uint32_t address,
                                                    uint32_t length)
{
    // Checked before anything is sent. The sum is taken in 64 bits because address 0xFFFFFFFF with
    // length 1 would wrap to 0 in 32 bits and pass.
    if (static_cast<uint64_t>(address) + length > image.size())
    {
        throw std::invalid_argument("sendAndTestReply: compared bytes beyond the image");
    }
    std::vector<uint8_t> data;
    if (!exchange(frame, "illegal asynchronous call of sendAndTestReply", data))
    {
        return false;
    }
    const uint8_t* pExpected = image.data() + address;
    // The size test has to come first: data.end() - length would point before the start of a
    // shorter reply. Extra bytes in front of the compared ones are accepted.
    if (data.size() < length || !std::equal(data.end() - length, data.end(), pExpected))
    {
        throw std::runtime_error(mismatchText(data, pExpected, address, length));
    }
    return true;
}

bool PowerControllerEventReceiver::exchange(const PowerControllerFrame& frame, const char* pRefusal,
                                            std::vector<uint8_t>& reply)
{
    MutexGuard guard(m_Mutex);
    if (m_Pending)
    {
        throw std::runtime_error(pRefusal);
    }
    send(frame);
    guard.unlock();
    // The wait runs without the mutex, since handleReply() needs it to store the answer. The
    // result is not looked at; m_Replied decides below, so a reply that slips in after the
    // time-out but before the lock is regained still counts.
    m_Semaphore.down(REPLY_TIMEOUT_MS);
    guard.lock();
    m_Pending = false;
    // A reply that came between the time-out and this point raised the count: take it back,
    // so that it does not end the next wait at once.
    m_Semaphore.tryDown();
    if (!m_Replied)
    {
        return false;
    }
    reply = m_ReplyData;
    return true;
}

void PowerControllerEventReceiver::send(const PowerControllerFrame& frame)
{
    // A leftover true from the previous request would make a time-out look like an answer.
    m_Replied = false;
    m_Pending = true;
    // Zero filling covers a null frame or one shorter than three bytes; the reply must then repeat
    // zeros in the places left open.
    m_RequestHead.fill(0);
    if (frame)
    {
        std::copy_n(frame->begin(), std::min(frame->size(), m_RequestHead.size()), m_RequestHead.begin());
    }
    const int length = frame ? static_cast<int>(frame->size()) : 0;
    OrvEventPtr request(new PowerControllerEvent(Frames::ORVEVENT_POWERC_REQUEST, frame, length));
    m_pClient->send(request);
}

OrvEventPtr PowerControllerEventReceiver::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // The id stands at the front of the buffer and picks the event type; the event then reads its
    // fields from what follows. An id outside the registered ones gives an empty pointer, which
    // receiveEvent() ignores.
    const auto id = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr event;
    if (id == Frames::ORVEVENT_POWERC_RESPONSE)
    {
        event.reset(new PowerControllerEvent(id));
    }
    else if (id == LOST_EVENT_NOTICE)
    {
        event.reset(new LostEventNotice(id));
    }
    else if (id == PowerEvents::STATE)
    {
        event.reset(new PowerStateEvent(id));
    }
    else
    {
        return event;
    }
    buffer >> *event;
    return event;
}

void PowerControllerEventReceiver::receiveEvent(OrvEventPtr& event)
{
    if (!event)
    {
        return;
    }
    const uint32_t id = event->getEventId();
    if (id == Frames::ORVEVENT_POWERC_RESPONSE)
    {
        if (const auto* pReply = dynamic_cast<const PowerControllerEvent*>(event.get()))
        {
            handleReply(*pReply);
        }
    }
    else if (id == LOST_EVENT_NOTICE)
    {
        const auto* pNotice = dynamic_cast<const LostEventNotice*>(event.get());
        if (pNotice != nullptr &&
            static_cast<uint32_t>(pNotice->getData1()) == Frames::ORVEVENT_POWERC_REQUEST)
        {
            m_Logger << 4 << "PowerControllerEventReceiver lost event "
                     << static_cast<uint32_t>(pNotice->getData1()) << " with error " << pNotice->getData2()
                     << ".";
        }
    }
    else if (id == PowerEvents::STATE)
    {
        if (const auto* pStatus = dynamic_cast<const PowerStateEvent*>(event.get()))
        {
            handleStatus({pStatus->getData1(), pStatus->getData2(), pStatus->getData3(), pStatus->getData4(),
                          pStatus->getData5(), pStatus->getData6()});
        }
    }
}

void PowerControllerEventReceiver::handleReply(const PowerControllerEvent& reply)
{
    const PowerControllerFrame& frame = reply.getData1();
    // A frame that cannot repeat a request's head answers none.
    if (!frame || frame->size() < Frames::REPLY_DATA_OFFSET)
    {
        return;
    }
    MutexGuard guard(m_Mutex);
    // A read request 02 00 08 is answered by a frame with 02 00 08 in bytes 3 to 5 and the data
    // from byte 6 on. A late answer to an earlier request with another head fails here and leaves
    // the wait running.
    if (!m_Pending ||
        !std::equal(m_RequestHead.begin(), m_RequestHead.end(), frame->begin() + Frames::REPLY_HEAD_OFFSET))
    {
        return;
    }
    m_ReplyData.assign(frame->begin() + Frames::REPLY_DATA_OFFSET, frame->end());
    // With the flag cleared, a repeat of this reply before the next request can neither overwrite
    // the data nor raise the semaphore again.
    m_Pending = false;
    m_Replied = true;
    m_Semaphore.up();
}

void PowerControllerEventReceiver::handleStatus(const std::array<int, 6>& status)
{
    MutexGuard guard(m_Mutex);
    // m_LastStatus starts as zeros, so a first status of six zeros is not logged.
    if (status == m_LastStatus)
    {
        return;
    }
    m_Logger << 1 << "Power Management Status: " << status[0] << " Mode: " << status[1]
             << " Zuru Mode: " << status[2] << " Customer Zuru Mode: " << status[3]
             << " Inic Zuru Request: " << status[4] << " Inic Zuru Mode: " << status[5];
    m_LastStatus = status;
}

} // namespace orv::velmora::system::swdownload::device
