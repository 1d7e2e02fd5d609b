#ifndef ORV_COMMON_SYSTEM_THREAD_H
#define ORV_COMMON_SYSTEM_THREAD_H

#include "platform/common/system/Runnable.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace orv::common::system
{

/**
 * A named thread. It runs its Runnable, or its own run() when a subclass overrides it,
 * with preExecute() before and postExecute() after, all on the new thread. An exception
 * escaping run() is logged and postExecute() still runs. A subclass that overrides run()
 * must join() in its own destructor, before its members go.
 */
class Thread : public Runnable
{
public:
    explicit Thread(const std::string& name, Runnable* pRunnable = nullptr);
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Runs the Runnable given at construction (nothing without one).
    void run() override;

    /// Starts the thread; false (and nothing done) when it was started and not joined yet.
    bool start();
    /// Waits for the thread's end; returns at once for an ended, joined or unstarted thread
    /// and when called from the thread itself.
    void join();
    /// Asks run() to end; the base does nothing, subclasses set their own flags.
    virtual void requestStop();

    /// start() was called and join() has not yet finished.
    bool isStarted() const;
    /// The thread is between the start of preExecute() and the end of postExecute().
    bool isRunning() const;
    const std::string& getName() const { return m_Name; }

    /// Blocks the calling thread for ms milliseconds of clock time.
    static void sleep(uint32_t ms);
    /// Name of the calling thread: its Thread's name, or "main"/"unnamed" for others.
    static std::string getCurrentName();

protected:
    virtual void preExecute();
    virtual void postExecute();

private:
    void execute();

    const std::string m_Name;
    Runnable* const m_pRunnable;
    mutable std::mutex m_Mutex; // guards m_Started, m_Running and m_Thread
    bool m_Started;
    bool m_Running;
    std::thread m_Thread;
    std::mutex m_JoinMutex; // one joiner at a time
};

} // namespace orv::common::system

#endif
