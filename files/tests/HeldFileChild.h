#ifndef KARVEX_FILES_TESTS_HELDFILECHILD_H
#define KARVEX_FILES_TESTS_HELDFILECHILD_H

#include <functional>
#include <string>
#include <sys/types.h>

namespace orv::test
{

/**
 * A child process (ended with the test's process, however that ends) whose standard input and
 * output are pipes of the test: closing its input lets it go.
 */
class PipedChild
{
public:
    /// Which thread the child is forked from: it gets that thread's mount namespace and descriptors.
    enum class ForkedOn
    {
        /// A thread kept for it, which runs as long as the process (its descriptor table is the
        /// process's), the child moved into the calling thread's mount namespace.
        LAUNCHER,
        /// The calling thread, which must outlive the child: a thread of a descriptor table of its
        /// own (unshare) hands the child only that table's descriptors, none another thread opens.
        CALLING_THREAD,
    };

    /// inChild runs in the child and ends in exec or _exit.
    explicit PipedChild(const std::function<void()>& inChild, ForkedOn on = ForkedOn::LAUNCHER);
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    /// Sends the child one byte and reads its one-byte answer: false when it ended first.
    bool exchange();

    /// Closes the child's input and waits for its end: its wait status.
    int wait();

    pid_t pid() const { return m_Pid; }

private:
    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
    int m_Status = -1;
};

/// Answers the byte the test sends, then waits for the test's input to end; ends in _exit.
[[noreturn]] void answerThenWait();

/// Sends fd over the unix socket as a descriptor in flight (SCM_RIGHTS) with one byte of data: the
/// receiver holds the file once it takes it, the kernel meanwhile. False, errno set, where it cannot.
bool sendDescriptor(int socket, int fd);

/// Holds path open, or only mapped (its descriptor closed), from the byte the test sends until the
/// test's input ends, answering that byte; ends in _exit.
[[noreturn]] void holdFile(const std::string& path, bool mapped);

/// holdFile in a child process; with leaderEnds a second thread holds the file, once the child's
/// main thread has ended: /proc then lists no descriptor and no mapping for the process itself.
[[noreturn]] void holdInChild(const std::string& path, bool mapped, bool leaderEnds);

/// Ends the calling child's main thread and runs body on a second thread once it has ended: the
/// process runs on without it (its /proc entry shows none of what the main thread had). Body ends
/// in _exit; the child exits with 1 where it returns or the thread cannot be started.
[[noreturn]] void runOnceTheMainThreadEnded(const std::function<void()>& body);

} // namespace orv::test

#endif
