#include "platform/common/dispatch/SemaphoreEvent.h"

#include "platform/common/dispatch/IEventConsumer.h"

namespace orv::common::dispatch
{

SemaphoreEvent::SemaphoreEvent(IEventSemaphore& semaphore, uint32_t code, IEventConsumer* pConsumer)
    : m_Semaphore(semaphore), m_Code(code), m_pConsumer(pConsumer), m_Generation(0)
{
}

SemaphoreEvent::~SemaphoreEvent()
{
    cancel();
}

void SemaphoreEvent::start()
{
    m_Generation = arm(true);
    m_Semaphore.setReleaseListener(this);
    // Releases counted before the start: their completions are drained one by one.
    complete(m_Generation, 0, false);
}

void SemaphoreEvent::cancel()
{
    m_Semaphore.setReleaseListener(nullptr);
    disarm();
}

void SemaphoreEvent::onSemaphoreRelease()
{
    complete(m_Generation, 0, false);
}

bool SemaphoreEvent::onTransmission(int)
{
    // Completions may outnumber releases (the drain at start); only a taken release runs
    // the consumer, and each taken one looks for another left over.
    if (!m_Semaphore.tryTake())
    {
        return false;
    }
    complete(m_Generation, 0, false);
    if (m_pConsumer != nullptr)
    {
        m_pConsumer->consumeEvent(m_Code);
    }
    return true;
}

} // namespace orv::common::dispatch
