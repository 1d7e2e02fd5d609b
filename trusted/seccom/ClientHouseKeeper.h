#ifndef KARVEX_TRUSTED_SECCOM_CLIENTHOUSEKEEPER_H
#define KARVEX_TRUSTED_SECCOM_CLIENTHOUSEKEEPER_H

#include "platform/common/system/Semaphore.h"
#include "platform/common/system/Thread.h"
#include "trusted/seccom/SecureCommunicationClient.h"

#include <atomic>

namespace orv::velmora::cryptolib
{

/**
 * Joins and deletes the client's asynchronous senders once they have ended: once a second
 * while there are any, asleep on the client's semaphore while there are none. When it ends
 * it stops, joins and deletes the senders still listed.
 */
class SecureCommunicationClient::HouseKeeper : public orv::common::system::Thread
{
public:
    static constexpr uint32_t CYCLE_MS = 1000;

    explicit HouseKeeper(SecureCommunicationClient& client);
    ~HouseKeeper() override;

    void run() override;
    void requestStop() override;

protected:
    void postExecute() override;

private:
    SecureCommunicationClient& m_Client;
    orv::common::logging::Logger m_Logger;
    std::atomic<bool> m_Stop;
    orv::common::system::Semaphore m_Semaphore;
};

} // namespace orv::velmora::cryptolib

#endif
