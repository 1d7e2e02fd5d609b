#ifndef KARVEX_TRUSTED_SECCOM_PROXYHOUSEKEEPER_H
#define KARVEX_TRUSTED_SECCOM_PROXYHOUSEKEEPER_H

#include "platform/common/system/Mutex.h"
#include "platform/common/system/Semaphore.h"
#include "platform/common/system/Thread.h"
#include "trusted/seccom/ISecureCommunicationProxy.h"

namespace orv::velmora::cryptolib
{

/**
 * The proxy's optional house-keeping thread: while sessions exist it removes the expired
 * and orphaned ones once a second; while there are none it sleeps until the proxy sends or
 * stores a response token. Logs on the proxy's logger.
 */
class ISecureCommunicationProxy::HouseKeeper : public orv::common::system::Thread
{
public:
    static constexpr uint32_t CYCLE_MS = 1000;

    explicit HouseKeeper(ISecureCommunicationProxy& proxy);
    ~HouseKeeper() override;

    void run() override;
    void requestStop() override;

private:
    bool isStopRequested();

    orv::common::system::Mutex m_Mutex;
    bool m_Stop; // guarded by m_Mutex
    orv::common::system::Semaphore m_Semaphore;
    ISecureCommunicationProxy& m_Proxy;
};

} // namespace orv::velmora::cryptolib

#endif
