#include "bus/ICommunicationClient.h"

#include "bus/CommunicationClient.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/MutexGuard.h"

namespace orv::communication
{

std::atomic<ICommunicationClient*> ICommunicationClient::sm_pInstance{nullptr};
orv::common::system::Mutex ICommunicationClient::sm_InstanceMutex;

ICommunicationClient* ICommunicationClient::getInstance()
{
    ICommunicationClient* pClient = sm_pInstance.load(std::memory_order_acquire);
    if (pClient == nullptr)
    {
        orv::common::system::MutexGuard guard(sm_InstanceMutex);
        pClient = sm_pInstance.load(std::memory_order_relaxed);
        if (pClient == nullptr)
        {
            pClient = CommunicationClient::getInstance();
            sm_pInstance.store(pClient, std::memory_order_release);
        }
    }
    return pClient;
}

bool ICommunicationClient::setInstance(ICommunicationClient* pClient)
{
    orv::common::system::MutexGuard guard(sm_InstanceMutex);
    if (sm_pInstance.load(std::memory_order_relaxed) != nullptr)
    {
        return false;
    }
    sm_pInstance.store(pClient, std::memory_order_release);
    return true;
}

} // namespace orv::communication
