#ifndef ORV_SIM_BUSMGR_QNXFRONTEND_H
#define ORV_SIM_BUSMGR_QNXFRONTEND_H

#include "platform/common/logging/Logger.h"
#include "platform/qnx/MessageServer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

namespace orv::sim::busmgr
{

class BusManager;
class QnxClientLink;

/**
 * The manager's native-message side: serves the name the clients open and answers their
 * init, send and receive requests, all taken by one thread. A client is one process: its
 * init request enters it (again, when it had one before), and it is dropped when an answer
 * no longer reaches it or its process has ended.
 */
class QnxFrontEnd
{
public:
    /// Serves the name; throws std::system_error when it cannot.
    QnxFrontEnd(BusManager& manager, const std::string& name);
    ~QnxFrontEnd();
    QnxFrontEnd(const QnxFrontEnd&) = delete;
    QnxFrontEnd& operator=(const QnxFrontEnd&) = delete;

    void start();
    void stop();

private:
    struct Peer
    {
        uint64_t m_Client;
        std::shared_ptr<QnxClientLink> m_pLink;
    };

    void run();
    void handle(const orv::qnx::ReceivedMessage& message);
    void refuse(const orv::qnx::ReceivedMessage& message, int error);
    void drop(pid_t pid);

    BusManager& m_Manager;
    orv::qnx::MessageServer m_Server;
    std::map<pid_t, Peer> m_Peers; // the front end's thread only, and stop() after it
    std::thread m_Thread;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::sim::busmgr

#endif
