/*
 * Runs a named thread through one life: start() creates it on execute(), which calls the hooks and
 * run(), and join() collects it so that it can be started again. The started and running flags and
 * the thread handle are shared between the callers and the new thread under m_Mutex.
 */
#include "platform/common/system/Thread.h"

#include "platform/common/logging/Logger.h"
#include "platform/common/time/Clock.h"

#include <exception>
#include <pthread.h>

namespace orv::common::system
{

namespace
{
thread_local const std::string* t_pCurrentName = nullptr;
// Taken during static initialisation, which normally happens on the main thread.
const std::thread::id s_MainThread = std::this_thread::get_id();
} // namespace

Thread::Thread(const std::string& name, Runnable* pRunnable)
    : m_Name(name), m_pRunnable(pRunnable), m_Started(false), m_Running(false)
{
}

Thread::~Thread()
{
    join();
}

void Thread::run()
{
    if (m_pRunnable != nullptr)
    {
        m_pRunnable->run();
    }
}

bool Thread::start()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Started)
    {
        return false;
    }
    m_Started = true;
    m_Running = true;
    try
    {
        m_Thread = std::thread(&Thread::execute, this);
    }
    catch (...)
    {
        // No thread came into being, so the flags go back and a later start() can try again.
        m_Started = false;
        m_Running = false;
        throw;
    }
    return true;
}

void Thread::execute()
{
    // Points into the Thread object, which therefore has to outlive the code running on its
    // thread.
    t_pCurrentName = &m_Name;
    // The kernel keeps at most 15 characters of a thread name.
    pthread_setname_np(pthread_self(), m_Name.substr(0, 15).c_str());
    try
    {
        preExecute();
        run();
    }
    catch (const std::exception& e)
    {
        // An exception leaving the thread's function would end the whole process through
        // std::terminate.
        logging::Logger("orv.common.system.thread")
            << 5 << "Thread " << m_Name << " ended by exception: " << e.what();
    }
    catch (...)
    {
        logging::Logger("orv.common.system.thread")
            << 5 << "Thread " << m_Name << " ended by an unknown exception";
    }
    try
    {
        postExecute();
    }
    catch (const std::exception& e)
    {
        logging::Logger("orv.common.system.thread")
            << 5 << "Thread " << m_Name << " postExecute failed: " << e.what();
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Running = false;
}

void Thread::join()
{
    // A second joiner waits here until the first is done, then finds no joinable thread and
    // returns.
    std::lock_guard<std::mutex> joinGuard(m_JoinMutex);
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_Thread.joinable() || m_Thread.get_id() == std::this_thread::get_id())
        {
            return;
        }
        // Moved out so that the wait below runs without m_Mutex: execute() needs that lock to
        // clear m_Running, and holding it here would deadlock.
        thread = std::move(m_Thread);
    }
    thread.join();
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Started = false;
}

void Thread::requestStop() {}

bool Thread::isStarted() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Started;
}

bool Thread::isRunning() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Running;
}

void Thread::preExecute() {}

void Thread::postExecute() {}

void Thread::sleep(uint32_t ms)
{
    time::Clock::sleepMillis(ms);
}

std::string Thread::getCurrentName()
{
    if (t_pCurrentName != nullptr)
    {
        return *t_pCurrentName;
    }
    return std::this_thread::get_id() == s_MainThread ? "main" : "unnamed";
}

} // namespace orv::common::system
