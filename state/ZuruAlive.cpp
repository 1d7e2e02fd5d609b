/*
 * Receives alive questions from the bus and answers with the received number plus one, provided
 * the shared flags or the deadline allow it. The serializer side uses deserialize to build the
 * typed event, which receiveEvent then weighs against state that the static setters change from
 * other threads. One mutex covers that state, because a decision both reads it and may use it up.
 */
#include "state/ZuruAlive.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/Clock.h"

#include <cctype>

namespace orv::velmora::system::swdownload::utils
{

using orv::communication::event::OrvEventPtr;
using AliveEvent = orv::communication::event::OrvTemplateEvent1<int>;

std::mutex ZuruAlive::s_Mutex;
bool ZuruAlive::s_Alive = true;
bool ZuruAlive::s_Suspended = false;
uint32_t ZuruAlive::s_MaxDeadline = 0;

ZuruAlive::ZuruAlive()
    : ZuruAlive(orv::communication::ICommunicationClient::getInstance(),
                orv::communication::OrvEventSerializer::getInstance())
{
}

ZuruAlive::ZuruAlive(orv::communication::ICommunicationClient* pComClient,
                     orv::communication::OrvEventSerializer* pSerializer)
    : m_pComClient(pComClient), m_pSerializer(pSerializer),
      m_Logger("orv.system.zuru.utils"), m_EventIds{EVENT_IS_ALIVE}
{
    m_Logger << 1 << "construct ZuruAlive";
    // The deserializer comes before the subscription: once subscribed, a question can arrive and
    // has to be turned into an AliveEvent.
    m_pSerializer->registerDeserializer(this, m_EventIds);
    m_pComClient->subscribe(this, m_EventIds);
    std::lock_guard<std::mutex> lock(s_Mutex);
    // A deadline of now gives no credit past the current second; the first question is answered
    // through s_Alive instead.
    s_MaxDeadline = nowSeconds();
    s_Alive = true;
}

ZuruAlive::~ZuruAlive()
{
    m_Logger << 1 << "destroy::ZuruAlive()";
    m_pSerializer->unregisterDeserializer(this);
    m_pComClient->unsubscribe(this);
}

uint32_t ZuruAlive::nowSeconds()
{
    return static_cast<uint32_t>(orv::common::time::Clock::getMonotonicMillis() / 1000);
}

void ZuruAlive::setAlive()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Alive = true;
}

void ZuruAlive::resume()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Alive = true;
    s_Suspended = false;
}

void ZuruAlive::suspend()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Suspended = true;
}

void ZuruAlive::extendDeadline(uint32_t seconds)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    const uint32_t candidate = nowSeconds() + seconds;
    // The signed difference keeps the order right when the seconds wrap: with a deadline of
    // 0xFFFFFFFE and a candidate of 3 it is -5, so the candidate counts as later. This holds while
    // the two lie less than 2^31 seconds apart.
    if (static_cast<int32_t>(s_MaxDeadline - candidate) < 0)
    {
        s_MaxDeadline = candidate;
    }
}

OrvEventPtr ZuruAlive::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    if (static_cast<uint32_t>(buffer.getInt()) != EVENT_IS_ALIVE)
    {
        return OrvEventPtr();
    }
    auto event = std::make_unique<AliveEvent>(EVENT_IS_ALIVE, 0);
    event->deserialize(buffer);
    return event;
}

void ZuruAlive::receiveEvent(OrvEventPtr& event)
{
    if (!event || event->getEventId() != EVENT_IS_ALIVE)
    {
        return;
    }
    const auto* pQuestion = dynamic_cast<const AliveEvent*>(event.get());
    if (pQuestion == nullptr)
    {
        return;
    }
    const int value = pQuestion->getData1();
    m_Logger << 1 << "receive ORVEVENT_CARCOM_SYSTEM_UPDATER_IS_ALIVE with data " << value;

    const char* pReason = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        if (s_Alive)
        {
            // Progress pays for one answer only; the next question needs new progress, a user wait
            // or an open deadline. It is tested first, so it is used up even while suspended.
            s_Alive = false;
            pReason = "update in progress";
        }
        else if (s_Suspended)
        {
            pReason = "waiting for user input";
        }
        else if (static_cast<int32_t>(s_MaxDeadline - nowSeconds()) < 0)
        {
            // Reached once the deadline second is over: a deadline of 100 still answers at 100,
            // but at 101 the difference is -1.
            m_Logger << 4 << "still waiting for progress ==> can not respond with alive message";
            return;
        }
        else
        {
            pReason = "deadline not expired";
        }
    }
    // Wrapping addition: the asker may send any value.
    const int answer = static_cast<int>(static_cast<uint32_t>(value) + 1u);
    m_Logger << 1 << "respond with ORVEVENT_CARCOM_SYSTEM_UPDATER_ALIVE with data " << answer << ", because "
             << pReason;
    // Sent after the lock's scope has closed, so setters on other threads do not wait for the bus.
    OrvEventPtr reply = std::make_unique<AliveEvent>(EVENT_ALIVE, answer);
    m_pComClient->send(reply);
}

bool isNumeric(const std::string& text)
{
    if (text.empty())
    {
        return false;
    }
    for (const char c : text)
    {
        // The cast is needed because isdigit is undefined for negative values other than EOF,
        // which a signed char can hold.
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
        {
            return false;
        }
    }
    return true;
}

} // namespace orv::velmora::system::swdownload::utils
