#include "files/tests/ListenerHolders.h"

#include "files/tests/HeldFileChild.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test
{

/**
 * A PipedChild that hands the test a report as it ends, through a pipe of its own: its standard
 * output only answers the test's bytes.
 */
class ReportingChild
{
public:
    struct Report
    {
        int error = 0;      // errno of the call that failed; 0 where none did
        char call[32] = {}; // that call
        unsigned count = 0; // what it counted
    };

    /// body runs in the child with the report's end and ends in endWith.
    explicit ReportingChild(const std::function<void(int report)>& body)
        : m_Report(openPipe()), m_Child([this, body] { body(m_Report[1]); })
    {
        ::close(m_Report[1]);
    }

    ~ReportingChild() { ::close(m_Report[0]); }
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;

    /// Sends the child one byte and reads its answer: false when it ended first.
    bool exchange() { return m_Child.exchange(); }

    /// Ends it, its input closed: its wait status, with its report where it gave one.
    int end(Report& report)
    {
        const int status = m_Child.wait();
        // It has ended: its report is in the pipe or never comes (other children may hold the
        // pipe's other end, so nothing waits for them).
        if (::read(m_Report[0], &report, sizeof report) != static_cast<ssize_t>(sizeof report))
        {
            report = Report();
            std::strcpy(report.call, "a report");
            report.error = EPIPE;
        }
        return status;
    }

    /// In the child: writes the report, with the call that failed and errno where one did, and
    /// exits (1 where a call failed or the report could not be written).
    [[noreturn]] static void endWith(int fd, Report report, const char* failed = nullptr)
    {
        if (failed != nullptr)
        {
            report.error = errno;
            std::strncpy(report.call, failed, sizeof report.call - 1);
        }
        const bool written = ::write(fd, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(written && failed == nullptr ? 0 : 1);
    }

private:
    static std::array<int, 2> openPipe()
    {
        std::array<int, 2> ends = {-1, -1};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0 || ::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0)
        {
            throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
        }
        return ends;
    }

    std::array<int, 2> m_Report; // made before the child, which writes to its second end
    PipedChild m_Child;
};

namespace
{

using Report = ReportingChild::Report;

// Why a child failed, as a skip or a failure says it.
std::string whyOf(const Report& report)
{
    return std::string(report.call) + ": " + std::strerror(report.error);
}

// Reads every event queued in group (opened without waiting) and closes each one's descriptor,
// allowing its open first where it waits for an answer; counts those with a descriptor. False, errno
// set, where a read or an answer fails.
bool takeQueued(int group, bool allow, unsigned& count)
{
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;)
    {
        ssize_t length = ::read(group, buffer, sizeof buffer);
        if (length < 0)
        {
            return errno == EAGAIN || errno == EINTR;
        }
        for (auto* pEvent = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(pEvent, length);
             pEvent = FAN_EVENT_NEXT(pEvent, length))
        {
            if (pEvent->fd < 0)
            {
                continue; // the queue overflowed: no file to it
            }
            const fanotify_response answer = {pEvent->fd, FAN_ALLOW};
            const bool answered = !allow || ::write(group, &answer, sizeof answer) == sizeof answer;
            ::close(pEvent->fd);
            if (!answered)
            {
                return false;
            }
            ++count;
        }
    }
}

// The listener's process: from the test's first byte (answered once it listens) until the test's
// input ends. It writes a byte to takenFd once it took its first event.
[[noreturn]] void listen(Listening how, const std::string& root, int reportFd, int takenFd)
{
    Report report;
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1)
    {
        ReportingChild::endWith(reportFd, report, "read the test's byte");
    }
    const bool permission = how == Listening::PERMISSION || how == Listening::NEVER_ANSWERS;
    const bool answers = how == Listening::PERMISSION;
    const int group =
        ::fanotify_init((permission ? FAN_CLASS_CONTENT : FAN_CLASS_NOTIF) | FAN_CLOEXEC | FAN_NONBLOCK,
                        O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (group < 0)
    {
        ReportingChild::endWith(reportFd, report, "fanotify_init");
    }
    if (::fanotify_mark(group, FAN_MARK_ADD | (permission ? FAN_MARK_FILESYSTEM : FAN_MARK_MOUNT),
                        permission ? FAN_OPEN_PERM : FAN_OPEN | FAN_CLOSE, AT_FDCWD, root.c_str()) != 0)
    {
        ReportingChild::endWith(reportFd, report,
                                permission ? "fanotify_mark filesystem" : "fanotify_mark mount");
    }
    if (::write(STDOUT_FILENO, &byte, 1) != 1)
    {
        ReportingChild::endWith(reportFd, report, "answer the test");
    }
    // It looks at the test's input (and a permission listener at the opens waiting for it) a tenth
    // of a second at a time at most; the one of every millisecond takes what is queued each time.
    const int timeout = how == Listening::EVERY_MILLISECOND ? 1 : 100;
    for (;;)
    {
        pollfd waited[2] = {{STDIN_FILENO, POLLIN, 0}, {group, POLLIN, 0}};
        const int ready = ::poll(waited, permission ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR)
        {
            ReportingChild::endWith(reportFd, report, "poll");
        }
        if (how != Listening::UNREAD && !takeQueued(group, answers, report.count))
        {
            ReportingChild::endWith(reportFd, report, "take the events");
        }
        if (report.count != 0 && takenFd >= 0)
        {
            if (::write(takenFd, &byte, 1) != 1)
            {
                ReportingChild::endWith(reportFd, report, "tell the test of its first event");
            }
            ::close(takenFd);
            takenFd = -1;
        }
        if (ready > 0 && waited[0].revents != 0)
        {
            const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
            if (got == 0)
            {
                break;
            }
            if (got < 0 && errno != EINTR)
            {
                ReportingChild::endWith(reportFd, report, "read the test's input");
            }
        }
    }
    // What is left in the queue counts too.
    if (!takeQueued(group, answers, report.count))
    {
        ReportingChild::endWith(reportFd, report, "take the events");
    }
    ReportingChild::endWith(reportFd, report);
}

// The break signal of the lease holder's lease, and what it counts and lets go.
constexpr int BREAK_SIGNAL = SIGUSR1;
volatile sig_atomic_t s_Breaks = 0;
int s_Leased = -1;

void onBreak(int)
{
    const int saved = errno;
    ++s_Breaks;
    ::fcntl(s_Leased, F_SETLEASE, F_UNLCK);
    errno = saved;
}

// The lease holder's process: takes its lease at the test's first byte (answered once it holds)
// and keeps the file until the test's input ends.
[[noreturn]] void holdLease(const std::string& path, int reportFd)
{
    Report report;
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1)
    {
        ReportingChild::endWith(reportFd, report, "read the test's byte");
    }
    struct sigaction action = {};
    action.sa_handler = &onBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(BREAK_SIGNAL, &action, nullptr) != 0)
    {
        ReportingChild::endWith(reportFd, report, "sigaction");
    }
    s_Leased = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s_Leased < 0)
    {
        ReportingChild::endWith(reportFd, report, "open");
    }
    if (::fcntl(s_Leased, F_SETSIG, BREAK_SIGNAL) != 0)
    {
        ReportingChild::endWith(reportFd, report, "F_SETSIG");
    }
    if (::fcntl(s_Leased, F_SETLEASE, F_WRLCK) != 0)
    {
        ReportingChild::endWith(reportFd, report, "F_SETLEASE F_WRLCK");
    }
    if (::write(STDOUT_FILENO, &byte, 1) != 1)
    {
        ReportingChild::endWith(reportFd, report, "answer the test");
    }
    for (;;)
    {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 0)
        {
            break;
        }
        if (got < 0 && errno != EINTR)
        {
            ReportingChild::endWith(reportFd, report, "read the test's input");
        }
    }
    report.count = static_cast<unsigned>(s_Breaks);
    ReportingChild::endWith(reportFd, report);
}

// Ends child and returns what it counted, failing the test where it failed.
unsigned endOf(ReportingChild& child, const char* what)
{
    Report report;
    const int status = child.end(report);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && report.error == 0)
        << "the " << what << " failed, status " << status << ", " << whyOf(report);
    return report.count;
}

} // namespace

OpenListener::OpenListener(std::unique_ptr<ReportingChild> pChild, int taken)
    : m_pChild(std::move(pChild)), m_Taken(taken)
{
}

OpenListener::~OpenListener()
{
    if (m_pChild)
    {
        stop();
    }
    ::close(m_Taken);
}

std::unique_ptr<OpenListener> OpenListener::start(Listening how, const std::string& root, std::string& whyNot)
{
    std::array<int, 2> taken = {-1, -1};
    if (::pipe2(taken.data(), O_CLOEXEC) != 0)
    {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    const int tell = taken[1];
    auto pChild =
        std::make_unique<ReportingChild>([how, root, tell](int report) { listen(how, root, report, tell); });
    // Only the listener may hold it: its read end sees the listener's end.
    ::close(tell);
    if (!pChild->exchange())
    {
        Report report;
        const int status = pChild->end(report);
        ::close(taken[0]);
        whyNot = "no file-access listener of this kind to be had here (" + whyOf(report) + ", status " +
                 std::to_string(status) + ")";
        return nullptr;
    }
    return std::unique_ptr<OpenListener>(new OpenListener(std::move(pChild), taken[0]));
}

bool OpenListener::tookAnEvent(int seconds)
{
    pollfd waited = {m_Taken, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&waited, 1, seconds * 1000)) < 0 && errno == EINTR)
    {
    }
    char byte = 0;
    return ready > 0 && ::read(m_Taken, &byte, 1) == 1;
}

unsigned OpenListener::stop()
{
    const unsigned count = endOf(*m_pChild, "listener");
    m_pChild.reset();
    return count;
}

LeaseHolder::LeaseHolder(const std::string& path)
    : m_pChild(std::make_unique<ReportingChild>([path](int report) { holdLease(path, report); }))
{
}

LeaseHolder::~LeaseHolder()
{
    if (m_pChild)
    {
        letGo();
    }
}

std::string LeaseHolder::hold()
{
    if (m_pChild->exchange())
    {
        return std::string();
    }
    Report report;
    const int status = m_pChild->end(report);
    m_pChild.reset();
    return "no write lease to be had here (" + whyOf(report) + ", status " + std::to_string(status) + ")";
}

unsigned LeaseHolder::letGo()
{
    if (!m_pChild)
    {
        return 0;
    }
    const unsigned count = endOf(*m_pChild, "lease holder");
    m_pChild.reset();
    return count;
}

} // namespace orv::test
