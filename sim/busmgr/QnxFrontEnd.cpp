/*
 * Serves bus clients over native messages, with one thread that receives requests and handles them
 * one after another. A process first sends INIT, which creates its link and its number at the
 * BusManager; SEND then passes a frame to the manager, and RECEIVE leaves a reply id with the link
 * for a later frame. m_Peers maps process ids to both and has no lock: the receive thread uses it
 * while running, and stop() only after joining that thread.
 */
#include "sim/busmgr/QnxFrontEnd.h"

#include "bus/client/BusWire.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/QnxClientLink.h"

#include <cerrno>
#include <cstring>

namespace orv::sim::busmgr
{

using namespace orv::communication::client;
using orv::qnx::ReceivedMessage;

QnxFrontEnd::QnxFrontEnd(BusManager& manager, const std::string& name)
    : m_Manager(manager), m_Server(name), m_Logger("orv.sim.busmgr")
{
}

QnxFrontEnd::~QnxFrontEnd()
{
    stop();
}

void QnxFrontEnd::start()
{
    m_Thread = std::thread([this] { run(); });
}

// May be called twice, as the destructor does after an explicit stop: the second call finds no
// joinable thread. The shutdown comes first because the join waits for run() to leave its receive
// loop.
void QnxFrontEnd::stop()
{
    if (!m_Thread.joinable())
    {
        return;
    }
    m_Server.shutdown();
    m_Thread.join();
    for (auto& entry : m_Peers)
    {
        // The link keeps a plain pointer to m_Server, so it is cut off before the server can go.
        entry.second.m_pLink->detach();
        m_Manager.removeClient(entry.second.m_Client);
    }
    m_Peers.clear();
}

void QnxFrontEnd::run()
{
    ReceivedMessage message;
    while (m_Server.receive(message))
    {
        handle(message);
    }
}

void QnxFrontEnd::refuse(const ReceivedMessage& message, int error)
{
    if (message.expectsReply())
    {
        m_Server.replyError(message.m_ReplyId, error);
    }
}

// Detaches first, so a held receive is answered before the client is forgotten. The manager may
// have removed the number already, which it tolerates.
void QnxFrontEnd::drop(pid_t pid)
{
    const auto it = m_Peers.find(pid);
    if (it != m_Peers.end())
    {
        it->second.m_pLink->detach();
        m_Manager.removeClient(it->second.m_Client);
        m_Peers.erase(it);
    }
}

void QnxFrontEnd::handle(const ReceivedMessage& message)
{
    QnxRequestHeader header;
    if (message.m_Data.size() < sizeof header || !message.expectsReply())
    {
        m_Logger << 4 << "busmgr: message of " << message.m_Data.size() << " bytes from process "
                 << message.m_SenderPid << " is no request; dropped";
        refuse(message, EINVAL);
        return;
    }
    std::memcpy(&header, message.m_Data.data(), sizeof header);
    const auto peer = m_Peers.find(message.m_SenderPid);
    // A repeated INIT replaces the earlier registration; without the drop the old number would
    // keep its subscriptions in the manager. The iterator found above may be invalid afterwards,
    // so this branch returns without using it.
    if (header.m_Type == QnxRequest::INIT)
    {
        drop(message.m_SenderPid); // the process connected anew
        auto pLink = std::make_shared<QnxClientLink>(m_Server, message.m_SenderPid);
        const uint64_t client = m_Manager.addClient(pLink, "qnx");
        m_Peers[message.m_SenderPid] = Peer{client, pLink};
        m_Server.reply(message.m_ReplyId, 0);
        return;
    }
    if (peer == m_Peers.end())
    {
        m_Logger << 4 << "busmgr: request " << header.m_Type << " from process " << message.m_SenderPid
                 << " before its init request; refused";
        refuse(message, ENOTCONN);
        return;
    }
    if (peer->second.m_pLink->isDead())
    {
        // Dropped by the manager (it stopped receiving, or an answer failed): it must see
        // that nothing it sends is routed any more.
        m_Logger << 4 << "busmgr: request " << header.m_Type << " from dropped client "
                 << peer->second.m_Client << "; refused";
        drop(message.m_SenderPid);
        refuse(message, ENOTCONN);
        return;
    }
    if (header.m_Type == QnxRequest::RECEIVE)
    {
        // No refusal is sent on false: the link has already answered the request with an error, or
        // its reply could not be delivered.
        if (!peer->second.m_pLink->takeReceive(message.m_ReplyId, header.m_Value))
        {
            drop(message.m_SenderPid);
        }
        return;
    }
    if (header.m_Type == QnxRequest::SEND)
    {
        const size_t size = message.m_Data.size() - sizeof header;
        // The announced length must match the bytes after the header exactly: a value of 12 needs
        // 12 payload bytes.
        if (header.m_Value != size || size > BusWire::MAX_TCP_FRAME)
        {
            m_Logger << 4 << "busmgr: client " << peer->second.m_Client << " sent " << size
                     << " bytes announced as " << header.m_Value << "; refused";
            refuse(message, EINVAL);
            return;
        }
        // The frame is queued at the subscribers' links before the sender gets its reply, so a
        // sender that waits for each reply keeps its frames in order.
        m_Manager.handleFrame(peer->second.m_Client,
                              reinterpret_cast<const char*>(message.m_Data.data()) + sizeof header,
                              static_cast<uint32_t>(size));
        m_Server.reply(message.m_ReplyId, 0);
        return;
    }
    m_Logger << 4 << "busmgr: unknown request " << header.m_Type << " from client " << peer->second.m_Client
             << "; refused";
    refuse(message, EINVAL);
}

} // namespace orv::sim::busmgr
