/*
 * Mounts a small FUSE file system and speaks the kernel's protocol over /dev/fuse itself, without
 * a FUSE library. Mounting opens the device and a wake pipe, mounts, then starts a thread that
 * polls both, reads one request at a time and either answers it or puts it in m_Waiting. The
 * test's thread changes m_Answering or m_Ending under m_Lock and then writes to the pipe where the
 * server thread has to act on the change. The end goes in a fixed order: detach, set m_Ending,
 * wake, join, and only then close the descriptors.
 */
#include "files/tests/FuseFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <mutex>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orv::test
{

namespace
{
// Past the largest request the kernel may send for the largest write it is told of.
constexpr uint32_t MAX_WRITE = 4096;
// Sixteen times MAX_WRITE, so a request's headers fit beside its data.
constexpr std::size_t REQUEST_BYTES = 64 * 1024;

// Needs a request as run stores it: at least a whole header long, and with a NUL added, which ends
// the name of a LOOKUP.
std::string nameOf(const std::vector<char>& request)
{
    const auto* const pHeader = reinterpret_cast<const fuse_in_header*>(request.data());
    switch (pHeader->opcode)
    {
    case FUSE_LOOKUP:
        return "LOOKUP " + std::string(request.data() + sizeof(fuse_in_header));
    case FUSE_GETATTR:
        return "GETATTR of node " + std::to_string(pHeader->nodeid);
    default:
        return "request " + std::to_string(pHeader->opcode) + " of node " + std::to_string(pHeader->nodeid);
    }
}
} // namespace

// The state shared by the test's thread and the serving one. m_Folder, m_Entries and the
// descriptors are set before the thread starts and stay as they are until it is joined, so they
// are read without m_Lock.
struct FuseFolder::Server
{
    std::string m_Folder;
    std::vector<Entry> m_Entries; // node i + 2 each; the root is node 1
    int m_Device = -1;            // /dev/fuse, the connection's only descriptor
    int m_Wake[2] = {-1, -1};     // wakes the thread for a change of m_Answering or m_Ending
    std::thread m_Thread;

    mutable std::mutex m_Lock;
    bool m_Answering = true;                  // guarded by m_Lock
    bool m_Ending = false;                    // guarded by m_Lock
    std::vector<std::vector<char>> m_Waiting; // read while not answering; guarded by m_Lock

    // Also runs where mounting fails halfway: descriptors not opened yet are still -1 and are
    // skipped. Once the thread has been started, it must be joined before this.
    ~Server()
    {
        for (const int fd : {m_Device, m_Wake[0], m_Wake[1]})
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
    }

    // The byte's value means nothing. The flag must be set before it is written, so that the
    // thread finds the change when it reads the byte.
    void wake() const
    {
        const char byte = 0;
        EXPECT_EQ(1, ::write(m_Wake[1], &byte, 1)) << std::strerror(errno);
    }

    // Reads requests until the connection ends or the test does.
    void run()
    {
        std::vector<char> buffer(REQUEST_BYTES);
        for (;;)
        {
            pollfd fds[2] = {{m_Device, POLLIN, 0}, {m_Wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                {
                    continue;
                }
                ADD_FAILURE() << "poll of /dev/fuse: " << std::strerror(errno);
                return;
            }
            // Looked at before the device, so that an end asked for by the test comes before any
            // further request.
            if ((fds[1].revents & POLLIN) != 0)
            {
                char byte = 0;
                EXPECT_EQ(1, ::read(m_Wake[0], &byte, 1)) << std::strerror(errno);
                std::vector<std::vector<char>> due;
                {
                    const std::lock_guard<std::mutex> lock(m_Lock);
                    if (m_Ending)
                    {
                        return;
                    }
                    if (m_Answering)
                    {
                        // Only the swap is done under m_Lock; the answers are written after it is
                        // released, so the test's calls don't wait for them. If stopAnswering came
                        // in again before this wake was read, the requests stay where they are.
                        due.swap(m_Waiting);
                    }
                }
                for (const std::vector<char>& request : due)
                {
                    answer(request);
                }
            }
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0)
            {
                return; // unmounted, or aborted
            }
            if ((fds[0].revents & POLLIN) == 0)
            {
                continue;
            }
            const ssize_t count = ::read(m_Device, buffer.data(), buffer.size());
            if (count < 0)
            {
                // ENOENT: a request that was interrupted meanwhile; ENODEV: unmounted.
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                {
                    continue;
                }
                EXPECT_EQ(ENODEV, errno) << "read of /dev/fuse: " << std::strerror(errno);
                return;
            }
            if (static_cast<std::size_t>(count) < sizeof(fuse_in_header))
            {
                ADD_FAILURE() << "a request of " << count << " bytes from /dev/fuse";
                return;
            }
            std::vector<char> request(buffer.begin(), buffer.begin() + count);
            request.push_back('\0'); // ends a name in it in any case
            {
                const std::lock_guard<std::mutex> lock(m_Lock);
                // The flag is tested and the request stored under one lock: a request is either
                // listed by waiting() or on its way to an answer. Until the wake byte is read, a
                // new request may be answered ahead of older held ones, which does no harm as each
                // answer names its request.
                if (!m_Answering)
                {
                    m_Waiting.push_back(std::move(request));
                    continue;
                }
            }
            answer(request);
        }
    }

    // Needs a valid node: with two entries, node 2 is m_Entries[0] and node 3 is m_Entries[1].
    // LOOKUP makes its number from an index, and GETATTR asks isNode first. The owner given is the
    // process's effective user, whatever user the mount was made for.
    fuse_attr attributesOf(uint64_t node) const
    {
        const bool folder = node == FUSE_ROOT_ID || m_Entries[node - 2].m_Folder;
        fuse_attr attributes = {};
        attributes.ino = node;
        attributes.mode = folder ? S_IFDIR | 0755 : S_IFREG | 0644;
        attributes.nlink = folder ? 2 : 1;
        attributes.uid = ::geteuid();
        attributes.gid = ::getegid();
        attributes.blksize = 4096;
        return attributes;
    }

    // With two entries the nodes are 1 to 3, so the end, 2 + 2 = 4, is excluded.
    bool isNode(uint64_t node) const { return node >= FUSE_ROOT_ID && node < m_Entries.size() + 2; }

    // Writes the answer to request: an error (a negative errno), or the bytes of reply.
    template <typename Reply> void reply(const fuse_in_header& header, int error, const Reply* pReply) const
    {
        // The length in the header counts the header too. An error has no body, so only the header
        // is sent.
        std::vector<char> out(sizeof(fuse_out_header) + (pReply == nullptr ? 0 : sizeof(Reply)));
        // The kernel finds the request that is answered by unique, so answers may go out in any
        // order.
        fuse_out_header head = {static_cast<uint32_t>(out.size()), error, header.unique};
        std::memcpy(out.data(), &head, sizeof head);
        if (pReply != nullptr)
        {
            std::memcpy(out.data() + sizeof head, pReply, sizeof(Reply));
        }
        // ENOENT: its maker was interrupted meanwhile and waits no more.
        if (::write(m_Device, out.data(), out.size()) != static_cast<ssize_t>(out.size()) && errno != ENOENT)
        {
            ADD_FAILURE() << "answer to /dev/fuse: " << std::strerror(errno);
        }
    }

    void answer(const std::vector<char>& request) const
    {
        fuse_in_header header = {};
        std::memcpy(&header, request.data(), sizeof header);
        const char* const pBody = request.data() + sizeof header;
        switch (header.opcode)
        {
        case FUSE_INIT:
        {
            fuse_init_in in = {};
            // Copies no more than came: a kernel with a shorter fuse_init_in leaves the remaining
            // fields 0. The 1 taken off is the NUL added by run: a body of 16 bytes after the
            // header of 40 makes a size of 57, and 57 - 1 - 40 = 16.
            std::memcpy(&in, pBody, std::min(sizeof in, request.size() - 1 - sizeof header));
            fuse_init_out out = {};
            out.major = FUSE_KERNEL_VERSION;
            // The lower minor version of the two, so that neither side uses what the other doesn't
            // know.
            out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = in.max_readahead;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = MAX_WRITE;
            out.time_gran = 1;
            reply(header, 0, &out);
            return;
        }
        case FUSE_LOOKUP:
        {
            const std::string name(pBody);
            // Only the root has names in it: for another parent the loop ends at once and the
            // answer is ENOENT.
            for (std::size_t i = 0; header.nodeid == FUSE_ROOT_ID && i < m_Entries.size(); ++i)
            {
                if (m_Entries[i].m_Name == name)
                {
                    // entry_valid and attr_valid stay 0, which is what makes the kernel ask again
                    // on every walk.
                    fuse_entry_out out = {};
                    out.nodeid = i + 2;
                    out.generation = 1;
                    out.attr = attributesOf(out.nodeid);
                    reply(header, 0, &out);
                    return;
                }
            }
            reply<fuse_entry_out>(header, -ENOENT, nullptr);
            return;
        }
        case FUSE_GETATTR:
        {
            if (!isNode(header.nodeid))
            {
                reply<fuse_attr_out>(header, -ENOENT, nullptr);
                return;
            }
            // attr_valid stays 0 here as well, so these attributes aren't kept either.
            fuse_attr_out out = {};
            out.attr = attributesOf(header.nodeid);
            reply(header, 0, &out);
            return;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            // The kernel waits for no answer to a forget, and an interrupt may go without one.
            // While the server isn't answering, they are held and listed by waiting() like the
            // others.
            return; // answered by no one
        default:
            reply<fuse_out_header>(header, -ENOSYS, nullptr);
            return;
        }
    }
};

std::unique_ptr<FuseFolder> FuseFolder::mount(const std::string& folder, const std::vector<Entry>& entries,
                                              std::string& whyNot)
{
    return mountFor(::geteuid(), ::getegid(), folder, entries, whyNot);
}

std::unique_ptr<FuseFolder> FuseFolder::mountFor(uid_t owner, gid_t group, const std::string& folder,
                                                 const std::vector<Entry>& entries, std::string& whyNot)
{
    // Owns the descriptors from here on, so each early return below closes those already opened.
    auto pServer = std::make_unique<Server>();
    pServer->m_Folder = folder;
    pServer->m_Entries = entries;
    pServer->m_Device = ::open("/dev/fuse", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pServer->m_Device < 0)
    {
        whyNot = std::string("no FUSE to be had here (/dev/fuse: ") + std::strerror(errno) + ")";
        return nullptr;
    }
    if (::pipe2(pServer->m_Wake, O_CLOEXEC) != 0)
    {
        whyNot = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // The kernel ties the mount to the open device by its descriptor number. rootmode is octal:
    // 40000 is the file type of a folder.
    const std::string options = "fd=" + std::to_string(pServer->m_Device) +
                                ",rootmode=40000,user_id=" + std::to_string(owner) +
                                ",group_id=" + std::to_string(group);
    if (::mount("karvex-test", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    {
        whyNot = "no FUSE mount to be had here (at " + folder + ": " + std::strerror(errno) + ")";
        return nullptr;
    }
    // The thread keeps this plain pointer. Moving the unique_ptr below doesn't move the Server
    // itself, so it stays valid until the destructor has joined the thread.
    Server* const pRunning = pServer.get();
    // Started only now, as /dev/fuse has no requests to serve before it belongs to a mount. The
    // call returns without waiting for the first one, FUSE_INIT, to be answered.
    pServer->m_Thread = std::thread([pRunning] { pRunning->run(); });
    return std::unique_ptr<FuseFolder>(new FuseFolder(std::move(pServer)));
}

FuseFolder::FuseFolder(std::unique_ptr<Server> pServer) : m_pServer(std::move(pServer)) {}

FuseFolder::~FuseFolder()
{
    // Its root is reached without asking the server: detached whether it answers or not.
    EXPECT_EQ(0, ::umount2(m_pServer->m_Folder.c_str(), MNT_DETACH))
        << m_pServer->m_Folder << ": " << std::strerror(errno);
    {
        const std::lock_guard<std::mutex> lock(m_pServer->m_Lock);
        m_pServer->m_Ending = true;
    }
    // Needed even after the detach: a mount still in use lives on, and poll without a timeout
    // would sleep forever. If the thread has ended already, the byte just stays in the pipe.
    m_pServer->wake();
    m_pServer->m_Thread.join();
    // Closing the connection's last descriptor aborts it: whatever still waits fails.
}

// Needs no wake: the thread reads the flag anew for each request. One that is already past that
// test is still answered.
void FuseFolder::stopAnswering()
{
    const std::lock_guard<std::mutex> lock(m_pServer->m_Lock);
    m_pServer->m_Answering = false;
}

void FuseFolder::answerAgain()
{
    {
        const std::lock_guard<std::mutex> lock(m_pServer->m_Lock);
        m_pServer->m_Answering = true;
    }
    // Without it the held requests would lie there until something else woke the thread, as no
    // event on the device stands for them any more.
    m_pServer->wake();
}

// A picture of the moment, in the order the requests were read; empty when none is held.
std::string FuseFolder::waiting() const
{
    const std::lock_guard<std::mutex> lock(m_pServer->m_Lock);
    std::string text;
    for (const std::vector<char>& request : m_pServer->m_Waiting)
    {
        text += nameOf(request) + "\n";
    }
    return text;
}

} // namespace orv::test
