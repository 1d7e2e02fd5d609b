/*
 * Chooses the transport for a bus URL and creates the matching connection. Both create and
 * checkUrl go through targetOf, so they accept the same URL forms; create then builds the
 * connection, while checkUrl stops after testing the address.
 */
#include "bus/client/Connection.h"

#include "bus/client/BusWire.h"
#include "bus/client/QnxConnection.h"
#include "bus/client/TcpConnection.h"
#include "platform/common/errors/ConnectException.h"

#include <cstring>
#include <string>

namespace orv::communication::client
{

using orv::common::errors::ConnectException;

// Neither pointer is owned. Both must outlive the connection, because the receive thread uses
// them.
Connection::Connection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger)
    : m_pLogger(pLogger), m_pCallback(pCallback)
{
}

Connection::~Connection() = default;

namespace
{
// Both QNX cases lead to the same class and differ in its global argument.
enum class Transport
{
    QNX_LOCAL,
    QNX_GLOBAL,
    TCP
};

struct Target
{
    Transport transport;
    std::string address; // the QNX name, or "HOST[:PORT]"
};

// The transport and address a URL names; ConnectException for a form no transport takes.
Target targetOf(const char* pUrl)
{
    // The match is exact: "local" in lower case is taken as a TCP host. The default URL splits
    // into QNX_LOCAL and the name "orv.communication.commgr".
    const std::string url =
        (pUrl == nullptr || std::strcmp(pUrl, BusWire::LOCAL_URL) == 0) ? BusWire::DEFAULT_URL : pUrl;
    const std::string qnx = "qnx://";
    const std::string tcp = "tcp://";
    if (url.compare(0, qnx.size(), qnx) == 0)
    {
        const std::string rest = url.substr(qnx.size());
        const std::string local = "local/";
        const std::string global = "global/";
        if (rest.compare(0, local.size(), local) == 0)
        {
            return {Transport::QNX_LOCAL, rest.substr(local.size())};
        }
        if (rest.compare(0, global.size(), global) == 0)
        {
            return {Transport::QNX_GLOBAL, rest.substr(global.size())};
        }
        throw ConnectException("Neither local nor global QNX protocol");
    }
    if (url.compare(0, tcp.size(), tcp) == 0)
    {
        return {Transport::TCP, url.substr(tcp.size())};
    }
    // Without this test an unknown scheme would fall through and be taken for a TCP host name.
    if (url.find("://") != std::string::npos)
    {
        throw ConnectException("Invalid protocol: " + url);
    }
    return {Transport::TCP, url};
}
} // namespace

std::unique_ptr<Connection> Connection::create(IReceiveCallback* pCallback,
                                               const orv::common::logging::Logger* pLogger, const char* pUrl)
{
    const Target target = targetOf(pUrl);
    if (target.transport == Transport::TCP)
    {
        return std::make_unique<TcpConnection>(pCallback, pLogger, target.address);
    }
    return std::make_unique<QnxConnection>(pCallback, pLogger, target.address,
                                           target.transport == Transport::QNX_GLOBAL);
}

void Connection::checkUrl(const char* pUrl)
{
    const Target target = targetOf(pUrl);
    if (target.transport == Transport::TCP)
    {
        // A QNX name gets no further test here; whether it can be opened shows only when
        // connecting.
        TcpConnection::checkAddress(target.address);
    }
}

} // namespace orv::communication::client
