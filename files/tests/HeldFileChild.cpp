#include "files/tests/HeldFileChild.h"

#include "platform/common/os/ChildStarter.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test
{

namespace
{
// Forks on the calling thread a child that runs inChild, ended with the thread; its pid, or an
// exception where it cannot.
pid_t forkHere(const std::function<void()>& inChild)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
        {
            ::_exit(127);
        }
        sigset_t signals;
        sigemptyset(&signals);
        ::sigprocmask(SIG_SETMASK, &signals, nullptr);
        inChild();
        ::_exit(127);
    }
    return pid;
}
} // namespace

PipedChild::PipedChild(const std::function<void()>& inChild, ForkedOn on)
{
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
    {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    const auto piped = [&]
    {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        // Only the test may hold the other ends: the child's input ends when the test's does.
        for (const int fd : {input[0], input[1], output[0], output[1]})
        {
            ::close(fd);
        }
        inChild();
    };
    if (on == ForkedOn::CALLING_THREAD)
    {
        m_Pid = forkHere(piped);
    }
    else
    {
        // The launcher may be in another mount namespace than this thread (the test's own, made
        // after that thread): the child goes into this one first, where the test's mounts are.
        const orv::common::os::FileDescriptor space(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
        if (space.get() < 0)
        {
            throw std::runtime_error(std::string("/proc/thread-self/ns/mnt: ") + std::strerror(errno));
        }
        m_Pid = orv::common::os::ChildStarter::start(
            [&]
            {
                struct stat own = {};
                struct stat wanted = {};
                if (::stat("/proc/self/ns/mnt", &own) != 0 || ::fstat(space.get(), &wanted) != 0 ||
                    ((own.st_dev != wanted.st_dev || own.st_ino != wanted.st_ino) &&
                     ::setns(space.get(), CLONE_NEWNS) != 0))
                {
                    ::_exit(126);
                }
                ::close(space.get());
                piped();
            });
    }
    ::close(input[0]);
    ::close(output[1]);
    m_Input = input[1];
    m_Output = output[0];
}

PipedChild::~PipedChild()
{
    wait();
    ::close(m_Output);
}

bool PipedChild::exchange()
{
    char byte = 'x';
    return ::write(m_Input, &byte, 1) == 1 && ::read(m_Output, &byte, 1) == 1;
}

int PipedChild::wait()
{
    if (m_Input >= 0)
    {
        ::close(m_Input);
        m_Input = -1;
        ::waitpid(m_Pid, &m_Status, 0);
    }
    return m_Status;
}

bool sendDescriptor(int socket, int fd)
{
    char byte = 'f';
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* const pHeader = CMSG_FIRSTHDR(&message);
    pHeader->cmsg_level = SOL_SOCKET;
    pHeader->cmsg_type = SCM_RIGHTS;
    pHeader->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(pHeader), &fd, sizeof fd);
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

void holdFile(const std::string& path, bool mapped)
{
    char byte = 0;
    const int fd = ::read(STDIN_FILENO, &byte, 1) == 1 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    void* pMap = fd >= 0 && mapped ? ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd < 0 || (mapped && (pMap == MAP_FAILED || ::close(fd) != 0)) ||
        ::write(STDOUT_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    while (::read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    ::_exit(0);
}

namespace
{

struct LaterBody
{
    std::function<void()> body;
    int leader; // cleared by the kernel when the main thread has ended
};

void* runOnceTheLeaderEnded(void* pArgument)
{
    LaterBody& later = *static_cast<LaterBody*>(pArgument);
    while (__atomic_load_n(&later.leader, __ATOMIC_ACQUIRE) != 0)
    {
        ::syscall(SYS_futex, &later.leader, FUTEX_WAIT, 1, nullptr, nullptr, 0);
    }
    later.body();
    ::_exit(1);
}

} // namespace

void holdInChild(const std::string& path, bool mapped, bool leaderEnds)
{
    if (!leaderEnds)
    {
        holdFile(path, mapped);
    }
    runOnceTheMainThreadEnded([&path, mapped] { holdFile(path, mapped); });
}

void runOnceTheMainThreadEnded(const std::function<void()>& body)
{
    // The kernel clears the word that set_tid_address names once the main thread is gone, and wakes
    // its waiters: the way pthread_join learns of a thread's end. What body refers to on the main
    // thread's stack stays: that stack is the process's own.
    LaterBody* pLater = new LaterBody{body, 1};
    ::syscall(SYS_set_tid_address, &pLater->leader);
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, &runOnceTheLeaderEnded, pLater) != 0)
    {
        ::_exit(1);
    }
    ::syscall(SYS_exit, 0);
    ::_exit(1);
}

[[noreturn]] void answerThenWait()
{
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1 || ::write(STDOUT_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    while (::read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    ::_exit(0);
}

} // namespace orv::test
