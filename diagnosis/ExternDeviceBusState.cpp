/*
 * Decides whether the external devices are reachable by watching how long their data pool values
 * have stayed good. The constructor subscribes and asks for the values, each response then starts,
 * keeps or ends a side's waiting time, and the query checks whether that time is long enough. Both
 * paths use the same promotion step under one mutex.
 */
#include "diagnosis/ExternDeviceBusState.h"

#include "bus/ICommunicationClient.h"
#include "platform/common/time/Clock.h"

namespace orv::velmora::system::swdownload::diagnosis
{

using orv::common::time::Clock;

// m_pClient has to stay declared before m_DatapoolRequest, which is initialised from it.
ExternDeviceBusState::ExternDeviceBusState(bool deviceConfigured, bool mostConfigured,
                                           orv::communication::ICommunicationClient* pClient,
                                           orv::communication::OrvEventSerializer* pSerializer)
    : DatapoolResponse(pClient, pSerializer),
      m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_DatapoolRequest(REQUEST_EVENT, m_pClient), m_MostConfigured(mostConfigured),
      m_MostRequired(mostConfigured)
{
    // An unconfigured device side is never asked for and counts as up.
    m_Device.up = !deviceConfigured;
    if (deviceConfigured || mostConfigured)
    {
        // Comes before the requests, so that an answer cannot arrive unregistered.
        registerEvent(RESPONSE_EVENT);
    }
    if (deviceConfigured)
    {
        m_DatapoolRequest.requestValue(DEVICE_VALUE);
    }
    if (mostConfigured)
    {
        m_DatapoolRequest.requestValue(MOST_VALUE);
    }
}

ExternDeviceBusState::~ExternDeviceBusState()
{
    // Before the fields go: a response being dispatched ends first, and none comes after.
    if (m_pClient != nullptr)
    {
        m_pClient->unsubscribe(this);
    }
}

void ExternDeviceBusState::onDatapoolValue(int datapoolId, uint8_t status, int value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (datapoolId == DEVICE_VALUE)
    {
        update(m_Device, status, value == 1);
    }
    else if (datapoolId == MOST_VALUE)
    {
        // Higher bits are ignored: 7 and 15 meet the condition, 6 does not.
        update(m_Most, status, (static_cast<uint32_t>(value) & 7U) == 7U);
    }
}

void ExternDeviceBusState::update(Side& side, uint8_t status, bool condition)
{
    // An invalid answer neither confirms nor resets the side.
    if (status != STATUS_VALID)
    {
        return;
    }
    // One contrary value drops the side at once, and the waiting time starts anew.
    if (!condition)
    {
        side.pending = false;
        side.up = false;
        return;
    }
    const uint32_t now = Clock::getTickCounter();
    // A repeated good value must not move since: good at tick 1000 and again at 2500 still counts
    // from 1000, so the side is up from tick 3001.
    if (!side.up && side.pending)
    {
        promote(side, now);
    }
    else
    {
        side.since = now;
        side.pending = true;
    }
}

void ExternDeviceBusState::promote(Side& side, uint32_t now)
{
    // Unsigned difference: the tick counter's wrap does no harm.
    if (side.pending && now - side.since > STEADY_MILLIS)
    {
        side.up = true;
    }
}

bool ExternDeviceBusState::areExternDevicesReady()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint32_t now = Clock::getTickCounter();
    // Promotes here too, because a value that stays good may bring no further response.
    promote(m_Device, now);
    if (m_MostRequired)
    {
        promote(m_Most, now);
    }
    return m_Device.up && (!m_MostRequired || m_Most.up);
}

void ExternDeviceBusState::setMostRequired(bool required)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Without configuration value 8372 is not requested, so a required MOST side could keep the
    // query false for good.
    if (m_MostConfigured)
    {
        m_MostRequired = required;
    }
}

} // namespace orv::velmora::system::swdownload::diagnosis
