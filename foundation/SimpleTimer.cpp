#include "foundation/SimpleTimer.h"

#include "platform/common/dispatch/ITimerListener.h"
#include "platform/common/dispatch/TimerEvent.h"
#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::system::swdownload::utils
{

using orv::common::dispatch::TimerEvent;

uint32_t SimpleTimer::timerIdCounter = 0;
orv::common::system::Mutex SimpleTimer::timerIdMutex;

SimpleTimer::SimpleTimer(orv::common::dispatch::ITimerListener* pListener)
    : m_Logger("orv.system.zuru.utils.timer"), m_pListener(pListener), m_Id(nextTimerId())
{
}

SimpleTimer::~SimpleTimer()
{
    removeEvent();
}

uint32_t SimpleTimer::nextTimerId()
{
    orv::common::system::MutexGuard guard(timerIdMutex);
    return ++timerIdCounter;
}

bool SimpleTimer::start(uint32_t ms)
{
    return arm(ms, false);
}

bool SimpleTimer::startCyclic(uint32_t ms)
{
    return arm(ms, true);
}

bool SimpleTimer::stop()
{
    return removeEvent();
}

bool SimpleTimer::arm(uint32_t ms, bool cyclic)
{
    removeEvent();
    m_pTimerEvent = std::make_unique<TimerEvent>(m_pListener, m_Id, nullptr);
    if (cyclic)
    {
        m_pTimerEvent->setRelativeCyclicTimerMS(ms);
    }
    else
    {
        m_pTimerEvent->setRelativeTimerMS(ms);
    }
    return true;
}

// The alarm is killed even when it is no longer busy: a callback of an expiry that is
// running right now is waited for, so none runs after this returns.
bool SimpleTimer::removeEvent()
{
    if (!m_pTimerEvent)
    {
        return false;
    }
    m_pTimerEvent->killTimerAlarm();
    m_pTimerEvent.reset();
    return true;
}

} // namespace orv::velmora::system::swdownload::utils
