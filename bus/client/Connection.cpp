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

Connection::Connection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger)
    : m_pLogger(pLogger), m_pCallback(pCallback)
{
}

Connection::~Connection() = default;

std::unique_ptr<Connection> Connection::create(IReceiveCallback* pCallback,
                                               const orv::common::logging::Logger* pLogger, const char* pUrl)
{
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
            return std::make_unique<QnxConnection>(pCallback, pLogger, rest.substr(local.size()), false);
        }
        if (rest.compare(0, global.size(), global) == 0)
        {
            return std::make_unique<QnxConnection>(pCallback, pLogger, rest.substr(global.size()), true);
        }
        throw ConnectException("Neither local nor global QNX protocol");
    }
    if (url.compare(0, tcp.size(), tcp) == 0)
    {
        return std::make_unique<TcpConnection>(pCallback, pLogger, url.substr(tcp.size()));
    }
    if (url.find("://") != std::string::npos)
    {
        throw ConnectException("Invalid protocol: " + url);
    }
    return std::make_unique<TcpConnection>(pCallback, pLogger, url);
}

} // namespace orv::communication::client
