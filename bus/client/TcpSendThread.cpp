/*
 * Writes frames that other threads queue: enqueue adds a reference and wakes run, which takes a
 * batch off the queue, writes it without holding the mutex and releases the references. drain
 * waits on m_Idle until the queue and the batch in flight are both empty. A failed write stops the
 * thread for good, and frames still queued then stay there until the destructor releases them.
 */
#include "bus/client/TcpSendThread.h"

#include "bus/Buffer.h"
#include "bus/client/TcpConnection.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/time/Clock.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <system_error>
#include <vector>

namespace orv::communication::client
{

using orv::common::system::MutexGuard;
using orv::common::time::Clock;

TcpSendThread::TcpSendThread(TcpConnection* pConnection, const orv::common::logging::Logger* pLogger,
                             int socket)
    : Thread("orv.communication.comclient.tcp.send"), m_pConnection(pConnection), m_pLogger(pLogger),
      m_Socket(socket), m_Running(true), m_InFlight(0)
{
}

TcpSendThread::~TcpSendThread()
{
    // The flag comes first so that a write broken off by the shutdown is not reported as a lost
    // connection; the wake-up ends a wait on an empty queue.
    m_Running = false;
    ::shutdown(m_Socket, SHUT_WR);
    m_Wake.up();
    join();
    MutexGuard guard(m_QueueMutex);
    for (Buffer* pBuffer : m_Queue)
    {
        releaseBuffer(pBuffer);
    }
    m_Queue.clear();
}

bool TcpSendThread::enqueue(Buffer* pBuffer)
{
    if (!m_Running)
    {
        return false;
    }
    // Taken before the push, because run may write and release the frame as soon as it is queued.
    retainBuffer(pBuffer);
    {
        MutexGuard guard(m_QueueMutex);
        m_Queue.push_back(pBuffer);
    }
    m_Wake.up();
    return m_Running;
}

bool TcpSendThread::drain(uint32_t timeoutMs)
{
    const uint64_t deadline = Clock::getMonotonicMillis() + timeoutMs;
    for (;;)
    {
        {
            MutexGuard guard(m_QueueMutex);
            if (m_Queue.empty() && m_InFlight == 0)
            {
                return true;
            }
            if (!m_Running)
            {
                return false;
            }
        }
        const uint64_t now = Clock::getMonotonicMillis();
        if (now >= deadline)
        {
            return false;
        }
        // A wake-up is only a hint: the loop checks the state again and waits for the rest of the
        // time, 300 ms if 200 of 500 have passed.
        m_Idle.down(static_cast<uint32_t>(deadline - now));
    }
}

void TcpSendThread::signalIdle()
{
    // Takes back a count nobody used, so that idle signals do not pile up.
    m_Idle.tryDown();
    m_Idle.up();
}

void TcpSendThread::run()
{
    std::vector<Buffer*> batch;
    iovec entries[2 * MAX_BATCH];
    while (m_Running)
    {
        MutexGuard guard(m_QueueMutex);
        if (m_Queue.empty())
        {
            // enqueue needs the mutex to add the frame this wait is for.
            guard.unlock();
            m_Wake.down();
            continue;
        }
        batch.clear();
        int count = 0;
        while (!m_Queue.empty() && batch.size() < MAX_BATCH)
        {
            Buffer* pBuffer = m_Queue.front();
            m_Queue.pop_front();
            batch.push_back(pBuffer);
            entries[count].iov_base = &pBuffer->m_Size;
            entries[count].iov_len = sizeof pBuffer->m_Size;
            entries[count + 1].iov_base = pBuffer->getData();
            entries[count + 1].iov_len = pBuffer->m_Size;
            count += 2;
        }
        // Set under the same lock as the removal, so drain cannot take these frames for written.
        m_InFlight = batch.size();
        guard.unlock();

        const bool written = writeAll(entries, count);
        for (Buffer* pBuffer : batch)
        {
            releaseBuffer(pBuffer);
        }
        guard.lock();
        m_InFlight = 0;
        const bool empty = m_Queue.empty();
        guard.unlock();
        if (!written)
        {
            ::shutdown(m_Socket, SHUT_WR);
            m_Running = false;
            signalIdle();
            return;
        }
        if (empty)
        {
            signalIdle();
        }
        m_Wake.down();
    }
}

bool TcpSendThread::writeAll(iovec* pEntries, int count)
{
    while (count > 0)
    {
        ssize_t written;
        do
        {
            written = ::writev(m_Socket, pEntries, count);
        } while (written < 0 && errno == EINTR);
        if (written <= 0)
        {
            if (m_Running)
            {
                if (written < 0)
                {
                    (*m_pLogger) << 4
                                 << "TcpSendThread write failed: " << std::generic_category().message(errno);
                }
                m_pConnection->closeSocket();
            }
            return false;
        }
        // Of entries of 4, 10, 4 and 20 bytes with 20 written, three are skipped and the last goes
        // on from byte 2 with 18 left. An empty payload is skipped too; left alone at the end, it
        // would make writev return 0, which counts as a failure.
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= pEntries->iov_len)
        {
            left -= pEntries->iov_len;
            ++pEntries;
            --count;
        }
        if (count > 0)
        {
            pEntries->iov_base = static_cast<char*>(pEntries->iov_base) + left;
            pEntries->iov_len -= left;
        }
    }
    return true;
}

} // namespace orv::communication::client
