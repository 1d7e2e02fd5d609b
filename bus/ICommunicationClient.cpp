/*
 * Holds the one client pointer that the process shares, installed once by compare-and-swap, either
 * through setInstance or by the first getInstance, so a replacement has to be set before anyone
 * asks.
 */
#include "bus/ICommunicationClient.h"

#include "bus/CommunicationClient.h"

namespace orv::communication
{

std::atomic<ICommunicationClient*> ICommunicationClient::sm_pInstance{nullptr};

ICommunicationClient* ICommunicationClient::getInstance()
{
    ICommunicationClient* pClient = sm_pInstance.load(std::memory_order_acquire);
    if (pClient == nullptr)
    {
        // The first caller installs the process-wide client unless another was installed.
        ICommunicationClient* const pDefault = CommunicationClient::getInstance();
        // Fails when setInstance got in since the load above; reading again then returns that
        // client.
        sm_pInstance.compare_exchange_strong(pClient, pDefault, std::memory_order_acq_rel);
        pClient = sm_pInstance.load(std::memory_order_acquire);
    }
    return pClient;
}

bool ICommunicationClient::setInstance(ICommunicationClient* pClient)
{
    ICommunicationClient* pNone = nullptr;
    return sm_pInstance.compare_exchange_strong(pNone, pClient, std::memory_order_acq_rel);
}

} // namespace orv::communication
