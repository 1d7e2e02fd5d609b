#include "trusted/seccom/Future.h"

#include "platform/common/system/Semaphore.h"
#include "platform/common/time/Clock.h"

namespace orv::velmora::cryptolib
{

Future::Future(std::shared_ptr<orv::common::system::Semaphore> semaphore)
    : m_Done(false), m_pSemaphore(std::move(semaphore))
{
}

Future::~Future() = default;

bool Future::isDone()
{
    if (!m_Done && m_pSemaphore && m_pSemaphore->tryDown())
    {
        m_Done = true;
        m_pSemaphore.reset();
    }
    return m_Done;
}

void Future::wait(uint32_t milliseconds)
{
    // The signal is put back at once, so that isDone takes it for good.
    if (!m_Done && m_pSemaphore && m_pSemaphore->down(milliseconds))
    {
        m_pSemaphore->up();
    }
    isDone();
}

void Future::wait()
{
    wait(orv::common::time::Clock::WAIT_FOREVER);
}

} // namespace orv::velmora::cryptolib
