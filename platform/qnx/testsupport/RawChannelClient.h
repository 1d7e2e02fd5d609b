#ifndef ORV_QNX_TESTSUPPORT_RAWCHANNELCLIENT_H
#define ORV_QNX_TESTSUPPORT_RAWCHANNELCLIENT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::qnx::testsupport
{

/**
 * A misbehaving client of a named channel for tests: it speaks the channel's packets
 * itself and reads a reply only when asked, so a test can send requests and never read
 * what comes back.
 *
 *     RawChannelClient raw("orv.persmaster.tx");
 *     while (raw.sendRequest(request.data(), request.size(), 64)) { ... }   // until dropped
 */
class RawChannelClient
{
public:
    /// Connects to the name in the channel directory; throws std::system_error.
    explicit RawChannelClient(const std::string& name);
    ~RawChannelClient();
    RawChannelClient(const RawChannelClient&) = delete;
    RawChannelClient& operator=(const RawChannelClient&) = delete;

    /// Sends one request packet; false once the server has dropped the connection.
    bool sendRequest(const void* pData, size_t size, uint32_t replyCapacity);
    /// Waits up to timeoutMs for the next packet and returns its header's value (the
    /// status, or the error number of a failed request); -1 on time-out or end. isError
    /// tells which.
    long readReply(bool& isError, int timeoutMs = 10000);

private:
    int m_Fd;
    uint32_t m_NextId = 1;
};

} // namespace orv::qnx::testsupport

#endif
