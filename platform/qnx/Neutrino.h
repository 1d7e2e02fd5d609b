#ifndef ORV_QNX_NEUTRINO_H
#define ORV_QNX_NEUTRINO_H

// The native message calls the service makes, over Unix-domain SOCK_SEQPACKET sockets of
// the channel directory (ChannelDirectory). A name maps to one socket; each name_open is
// one connection; a call blocks until the server replies or the connection ends.

#include <cstddef>
#include <memory>
#include <sys/uio.h>

namespace orv::qnx
{

class MessageConnection;

using iov_t = struct iovec;

/// name_open flag: the name is global (all names share the one channel directory here).
constexpr int NAME_FLAG_ATTACH_GLOBAL = 0x02;

inline void SETIOV(iov_t* pIov, const void* pBase, size_t length)
{
    pIov->iov_base = const_cast<void*>(pBase);
    pIov->iov_len = length;
}

/// A connection id for the name, or -1 with errno (ENOENT: nobody serves it).
int name_open(const char* name, int flags);
/// Ends the connection; calls still waiting on it fail with EBADF. -1 (EBADF) for an
/// unknown id.
int name_close(int coid);

/**
 * Sends the message and waits for the reply, which fills the reply buffer as far as it
 * goes. Returns the server's status, or -1 with errno: the error the server failed the
 * message with, ESRCH when the server went away, EBADF for a closed connection.
 */
long MsgSend(int coid, const void* pSend, size_t sendBytes, void* pReply, size_t replyBytes);
long MsgSendv(int coid, const iov_t* pSendParts, size_t sendParts, const iov_t* pReplyParts,
              size_t replyParts);
/// The same, reporting an error as the negated error number instead of -1 and errno.
long MsgSend_r(int coid, const void* pSend, size_t sendBytes, void* pReply, size_t replyBytes);
long MsgSendv_r(int coid, const iov_t* pSendParts, size_t sendParts, const iov_t* pReplyParts,
                size_t replyParts);

/// The connection behind an id, for callers that need more than the calls above
/// (asynchronous requests, time-outs, the reply's true size); null for an unknown id.
std::shared_ptr<MessageConnection> getConnection(int coid);

} // namespace orv::qnx

#endif
