#include "bus/persistence/client/PersThreadContext.h"

#include "platform/common/ipc/Ipc.h"

namespace orv::velmora::persistence::client
{

namespace ipc = orv::common::ipc;

PersThreadContext::PersThreadContext() : m_Busy(0), m_pSemaphore(ipc::createCountingSemaphore(0)) {}

PersThreadContext::~PersThreadContext()
{
    ipc::unlinkObject(m_pSemaphore);
}

std::shared_ptr<PersThreadContext> PersThreadContext::getCurrent()
{
    // One slot per thread for the whole process; dropped when the thread ends.
    thread_local std::shared_ptr<PersThreadContext> t_pContext;
    if (!t_pContext)
    {
        t_pContext = std::make_shared<PersThreadContext>();
    }
    return t_pContext;
}

} // namespace orv::velmora::persistence::client
