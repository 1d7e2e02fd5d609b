#include "platform/common/os/ChildStarter.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace orv::common::os
{

namespace
{
struct Request
{
    const std::function<void()>* pInChild;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
};

// The thread every child is forked on. One per process: a child of a fork starts its own,
// as the parent's thread does not exist there.
class Launcher
{
public:
    static Launcher& get()
    {
        static std::mutex s_Mutex;
        // guarded by s_Mutex; never freed: the thread runs until the process ends.
        static Launcher* s_pLauncher = nullptr;
        std::lock_guard<std::mutex> lock(s_Mutex);
        if (s_pLauncher == nullptr || s_pLauncher->m_Owner != ::getpid())
        {
            s_pLauncher = new Launcher();
        }
        return *s_pLauncher;
    }

    pid_t start(const std::function<void()>& inChild)
    {
        Request request;
        request.pInChild = &inChild;
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Requests.push_back(&request);
        m_Changed.notify_all();
        m_Changed.wait(lock, [&request] { return request.done; });
        if (request.pid < 0)
        {
            throw std::runtime_error(std::string("fork failed: ") + std::strerror(request.error));
        }
        return request.pid;
    }

private:
    Launcher() : m_Owner(::getpid()), m_Thread(&Launcher::run, this) { m_Thread.detach(); }

    void run()
    {
        // Signals meant for the process are taken by its own threads, never by this one.
        sigset_t signals;
        sigfillset(&signals);
        ::pthread_sigmask(SIG_SETMASK, &signals, nullptr);
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            m_Changed.wait(lock, [this] { return !m_Requests.empty(); });
            Request& request = *m_Requests.front();
            m_Requests.pop_front();
            const pid_t parent = ::getpid();
            request.pid = ::fork();
            if (request.pid == 0)
            {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                // The parent may have ended before the signal was asked for.
                if (::getppid() != parent)
                {
                    ::_exit(127);
                }
                // A child starts with no signal blocked, whatever its parent blocks for sigwait.
                sigemptyset(&signals);
                ::sigprocmask(SIG_SETMASK, &signals, nullptr);
                (*request.pInChild)();
                ::_exit(127);
            }
            request.error = errno;
            request.done = true;
            m_Changed.notify_all();
        }
    }

    const pid_t m_Owner;
    std::mutex m_Mutex; // guards m_Requests and every Request in it
    std::condition_variable m_Changed;
    std::deque<Request*> m_Requests;
    std::thread m_Thread;
};
} // namespace

pid_t ChildStarter::start(const std::function<void()>& inChild)
{
    return Launcher::get().start(inChild);
}

} // namespace orv::common::os
