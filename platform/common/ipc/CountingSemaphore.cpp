/*
 * Forwards semaphore operations to one core held through a shared_ptr; this object keeps no count
 * or waiter list of its own.
 */
#include "platform/common/ipc/CountingSemaphore.h"

#include "platform/common/ipc/SemaphoreCore.h"

namespace orv::common::ipc
{

CountingSemaphore::CountingSemaphore(uint32_t initialCount)
    : Object("semaphore"), m_pCore(std::make_shared<detail::SemaphoreCore>(initialCount, UINT32_MAX))
{
}

CountingSemaphore::~CountingSemaphore()
{
    // Other holders of the shared_ptr can keep the core alive after this object has gone, so it
    // has to be closed explicitly; dropping this reference alone might not destroy it.
    m_pCore->close();
}

void CountingSemaphore::release()
{
    m_pCore->release();
}

bool CountingSemaphore::take(uint32_t ms)
{
    return m_pCore->take(ms);
}

void CountingSemaphore::arm(Transfer& transfer, CompletionHandler handler)
{
    m_pCore->arm(transfer, std::move(handler), false);
}

uint32_t CountingSemaphore::getCount() const
{
    return m_pCore->getCount();
}

bool CountingSemaphore::tryTake()
{
    return m_pCore->tryTake();
}

void CountingSemaphore::setReleaseListener(dispatch::ISemaphoreReleaseListener* pListener)
{
    m_pCore->setReleaseListener(pListener);
}

} // namespace orv::common::ipc
