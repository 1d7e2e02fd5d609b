#ifndef ORV_SIM_BUSMGR_TCPFRONTEND_H
#define ORV_SIM_BUSMGR_TCPFRONTEND_H

#include "platform/common/logging/Logger.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace orv::sim::busmgr
{

class BusManager;
class TcpClientLink;

/**
 * The manager's TCP side: listens on 127.0.0.1 only and speaks length-prefixed frames
 * with each client, all sockets served by one thread, in turn. A client whose stream ends,
 * fails or announces a frame over the bus's maximum is dropped with its subscriptions.
 */
class TcpFrontEnd
{
public:
    /// Bytes read from one client per turn of the loop, before the next client is served.
    static constexpr size_t READ_PER_TURN = 65536;

    /// Listens on the port (0: any free one); throws SystemException when it cannot.
    TcpFrontEnd(BusManager& manager, uint16_t port);
    ~TcpFrontEnd();
    TcpFrontEnd(const TcpFrontEnd&) = delete;
    TcpFrontEnd& operator=(const TcpFrontEnd&) = delete;

    uint16_t getPort() const { return m_Port; }
    void start();
    void stop();

private:
    struct Peer
    {
        uint64_t m_Client;
        std::shared_ptr<TcpClientLink> m_pLink;
        std::vector<char> m_In; // bytes read and not yet cut into frames
    };

    void run();
    void accept();
    bool readFrom(int fd, Peer& peer);
    void drop(int fd);

    BusManager& m_Manager;
    int m_Listener;
    uint16_t m_Port;
    int m_Wake[2]; // self-pipe: links and stop() wake the poll
    std::atomic<bool> m_Running;
    std::map<int, Peer> m_Peers; // the poll thread only
    std::thread m_Thread;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::sim::busmgr

#endif
