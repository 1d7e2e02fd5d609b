#ifndef KARVEX_FILES_TESTS_LISTENERHOLDERS_H
#define KARVEX_FILES_TESTS_LISTENERHOLDERS_H

#include <memory>
#include <string>

namespace orv::test
{

class ReportingChild;

/// How an OpenListener takes the events of a partition's opens.
enum class Listening
{
    /// The opens and closes on the partition's mount (a notification group), each event with a
    /// descriptor of its file made as it is read, none read until it stops: each queued event keeps
    /// its file, unopened, whatever becomes of its name.
    UNREAD,
    /// The same, read every millisecond, each event's descriptor closed at once.
    EVERY_MILLISECOND,
    /// Each open of a file of the partition waits for its answer (a permission group on the whole
    /// file system): it allows each one, and only then closes its event's descriptor.
    PERMISSION,
    /// The same group, but it never answers: each open of a file of the partition waits for it until
    /// it stops (or the test's process ends), when the kernel allows them all.
    NEVER_ANSWERS,
};

/**
 * A file-access listener (fanotify) of the test's own: a root process started in the calling
 * thread's mount namespace, with a mark on the partition mounted at root. It never outlives the
 * test: it stops when stopped, and ends with the test's process however that ends, where the kernel
 * allows every open still waiting for it; while it runs, a PERMISSION listener answers every open.
 */
class OpenListener
{
public:
    /// Listens as how says; nullptr, with whyNot, where the kernel gives no such listener.
    static std::unique_ptr<OpenListener> start(Listening how, const std::string& root, std::string& whyNot);
    ~OpenListener();
    OpenListener(const OpenListener&) = delete;
    OpenListener& operator=(const OpenListener&) = delete;

    /// Waits up to seconds for it to take its first event with a descriptor (for NEVER_ANSWERS: an
    /// open waits for it from then on); false where it took none meanwhile.
    bool tookAnEvent(int seconds);

    /// Stops it: how many events with a descriptor it took, those left in its queue at the end too.
    /// The test fails where it failed.
    unsigned stop();

private:
    OpenListener(std::unique_ptr<ReportingChild> pChild, int taken);

    std::unique_ptr<ReportingChild> m_pChild;
    int m_Taken; // a pipe's end, readable once it took its first event
};

/**
 * Another program's write lease on a file: a root process of the test's own that opens the file
 * read-only and takes a write lease on it, its break signal set (F_SETSIG) to one it catches. At each
 * break signal it counts it and lets the lease go, as a program of leases must, keeping the file
 * open.
 */
class LeaseHolder
{
public:
    explicit LeaseHolder(const std::string& path);
    ~LeaseHolder();
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    /// Takes the lease; empty, or why the kernel gives none.
    std::string hold();
    /// Lets the file go and ends: how many break signals it got. The test fails where it failed.
    unsigned letGo();

private:
    std::unique_ptr<ReportingChild> m_pChild;
};

} // namespace orv::test

#endif
