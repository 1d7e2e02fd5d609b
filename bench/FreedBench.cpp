// What removing an old file frees, asked as a copy in place asks it, for bench/run.sh freed:
//
//   karvex_freed_bench [QUESTIONS [PROCESSES THREADS NAMESPACES [FILES COUNTS]]]
//
// On a tmpfs of the bench's own (over /tmp in a mount namespace of its own), four shapes, each beside
// a reference timed in the same run: the kernel's own lease question on the same files (the file
// stated and opened as the question opens it, a write lease asked for, the descriptor closed), the
// floor of every question.
// - a free file of 1 MiB, asked about QUESTIONS times (30 by default) with a fresh HeldFiles each time,
//   taken at its first question as a copy takes it: each time holds the whole look;
// - a held one: the same while another process has it open, so every lease is refused and the
//   question asks again after its pauses, up to its bound, before the file counts as held;
// - the count ahead of FILES files (10,000) of 4 KiB in one folder, COUNTS times (5): one HeldFiles
//   for each count, asked about every file, as a copy counts a folder ahead;
// - the same count while another process maps one file in ten (1,000 of 10,000), their descriptors
//   closed: the pauses over the held files of one count add up to one bound (LeasePauses::PAUSES_MS),
//   however many they are. Its median is also set against the count's with none held.
// First with the machine as it is, then beside PROCESSES processes of THREADS threads each (1,000 and
// 20), the first NAMESPACES of them (200) each in a mount namespace of its own: children that sleep
// until the bench ends them, set up before the first question and ended after the last. Prints the
// median, least and most milliseconds per question (per count) of each, and the ratios of the medians
// to the reference's and of the held count's to the count's; run as root (a mount namespace and a
// tmpfs of its own). The service's warnings (a line for each held file) are not printed.
#include "files/FileSystemImpl.h"
#include "files/RoomInPlace.h"
#include "platform/common/logging/LoggingManager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using utils::FileSystemImpl;
using utils::RoomInPlace;

namespace
{

constexpr uint64_t FILE_BYTES = 1048576;
// The files of the count: a page each, so removing each frees something and is asked about.
constexpr uint64_t SMALL_FILE_BYTES = 4096;
// Thread stacks of the crowd: they only sleep, and 20,000 default stacks would be 160 GiB of
// address space.
constexpr size_t CROWD_STACK = 65536;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "freed bench: %s\n", what.c_str());
    std::exit(1);
}

void check(bool condition, const std::string& what)
{
    if (!condition)
    {
        fail(what + ": " + std::strerror(errno));
    }
}

unsigned long number(const char* text, const char* what)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
    {
        fail(std::string(what) + " is no number: '" + text + "'");
    }
    return value;
}

void* sleepForever(void*)
{
    for (;;)
    {
        ::pause();
    }
}

// A child of the crowd: its threads (the main one among them) sleep until end reads the end of
// the file (the bench closed it or ended); one byte on ready says it stands, 'x' that it failed.
[[noreturn]] void crowdMember(int end, int ready, unsigned long threads, bool namespaceOfItsOwn)
{
    // Ends with the bench, also where the bench is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    char answer = '.';
    if (namespaceOfItsOwn && ::unshare(CLONE_NEWNS) != 0)
    {
        answer = 'x';
    }
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, CROWD_STACK);
    for (unsigned long t = 1; t < threads && answer != 'x'; ++t)
    {
        pthread_t thread;
        if (::pthread_create(&thread, &attributes, sleepForever, nullptr) != 0)
        {
            answer = 'x';
        }
    }
    if (::write(ready, &answer, 1) != 1 || answer == 'x')
    {
        ::_exit(1);
    }
    char byte = 0;
    while (::read(end, &byte, 1) != 0 && errno == EINTR)
    {
    }
    ::_exit(0);
}

// Processes of threads each, the first namespaces of them in a mount namespace of their own,
// standing from the constructor until the destructor.
class Crowd
{
public:
    Crowd(unsigned long processes, unsigned long threads, unsigned long namespaces)
    {
        int endPipe[2];
        int readyPipe[2];
        check(::pipe2(endPipe, O_CLOEXEC) == 0 && ::pipe2(readyPipe, O_CLOEXEC) == 0, "pipe");
        m_End = endPipe[1];
        for (unsigned long p = 0; p < processes; ++p)
        {
            const pid_t child = ::fork();
            check(child >= 0, "fork of the crowd's process " + std::to_string(p));
            if (child == 0)
            {
                ::close(endPipe[1]);
                ::close(readyPipe[0]);
                crowdMember(endPipe[0], readyPipe[1], threads, p < namespaces);
            }
            m_Children.push_back(child);
        }
        ::close(endPipe[0]);
        ::close(readyPipe[1]);
        for (unsigned long standing = 0; standing < processes;)
        {
            char answer = 0;
            const ssize_t got = ::read(readyPipe[0], &answer, 1);
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            if (got != 1 || answer != '.')
            {
                fail("a process of the crowd could not make its threads or its mount namespace");
            }
            ++standing;
        }
        ::close(readyPipe[0]);
    }

    ~Crowd()
    {
        ::close(m_End);
        for (const pid_t child : m_Children)
        {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        }
    }

    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

private:
    int m_End = -1;
    std::vector<pid_t> m_Children;
};

double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures
{
    double median = 0;
    double least = 0;
    double most = 0;
    unsigned long nothing = 0; // answers that removing the file frees nothing
};

// Runs once runs times after one run that is not counted, timing each; once tells how many of its
// answers were "frees nothing".
Figures timed(unsigned long runs, const std::function<unsigned long()>& once)
{
    std::vector<double> times;
    Figures figures;
    for (unsigned long run = 0; run <= runs; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        const unsigned long nothing = once();
        const double took = millisSince(start);
        if (run > 0)
        {
            times.push_back(took);
            figures.nothing += nothing;
        }
    }
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    figures.median = times.size() % 2 == 1 ? times[half] : (times[half - 1] + times[half]) / 2;
    figures.least = times.front();
    figures.most = times.back();
    return figures;
}

// The service's question about each path, under one look; how many were answered "frees nothing".
unsigned long ask(const std::vector<std::string>& paths, const RoomInPlace::Units& units)
{
    const FileSystemImpl::HeldFiles held(FileSystemImpl::HeldFiles::When::FIRST_QUESTION);
    unsigned long nothing = 0;
    for (const std::string& path : paths)
    {
        nothing += FileSystemImpl::bytesFreedByRemoving(path, held, units) == 0 ? 1 : 0;
    }
    return nothing;
}

// The kernel's own question about each path, the floor of the service's: the file stated, opened
// without waiting or following a link, a write lease asked for (the break signal set first, as the
// service sets it) and the descriptor closed; how many leases were refused.
unsigned long leaseAlone(const std::vector<std::string>& paths)
{
    unsigned long refused = 0;
    for (const std::string& path : paths)
    {
        struct stat status = {};
        const int fd = ::lstat(path.c_str(), &status) == 0
                           ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)
                           : -1;
        check(fd >= 0, "open " + path);
        const bool granted = ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        ::close(fd);
        refused += granted ? 0 : 1;
    }
    return refused;
}

void writeFile(const std::string& path, uint64_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "create " + path);
    const std::vector<char> data(bytes, 'o');
    check(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()), "write " + path);
    ::close(fd);
}

// A process that holds each of paths open, or only mapped (its descriptor closed), until the bench
// ends it.
class Holder
{
public:
    Holder(const std::vector<std::string>& paths, bool mapped)
    {
        int ready[2];
        check(::pipe2(ready, O_CLOEXEC) == 0, "pipe");
        m_Child = ::fork();
        check(m_Child >= 0, "fork of the holder");
        if (m_Child == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            char answer = '.';
            for (const std::string& path : paths)
            {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || (mapped && (::mmap(nullptr, SMALL_FILE_BYTES, PROT_READ, MAP_SHARED, fd, 0) ==
                                              MAP_FAILED ||
                                          ::close(fd) != 0)))
                {
                    answer = 'x';
                    break;
                }
            }
            if (::write(ready[1], &answer, 1) != 1 || answer == 'x')
            {
                ::_exit(1);
            }
            for (;;)
            {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        while (::read(ready[0], &answer, 1) < 0 && errno == EINTR)
        {
        }
        ::close(ready[0]);
        if (answer != '.')
        {
            fail(std::string("the holder could not ") + (mapped ? "map " : "open ") + paths.front() +
                 " and the rest");
        }
    }

    ~Holder()
    {
        ::kill(m_Child, SIGKILL);
        while (::waitpid(m_Child, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }

    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    pid_t m_Child = -1;
};

// The service's figures and the reference's of one shape.
struct Shape
{
    std::string name;
    unsigned long runs = 0;
    Figures ours;
    Figures reference;
    // The shape whose median ours is also set against (the same work with nothing held); none: -1.
    int against = -1;
};

void printRow(const std::string& name, unsigned long runs, const Figures& figures)
{
    std::printf("%-56s %6lu %10.3f %10.3f %10.3f %8lu\n", name.c_str(), runs, figures.median, figures.least,
                figures.most, figures.nothing);
}

void printShapes(const std::vector<Shape>& shapes)
{
    std::printf("%-56s %6s %10s %10s %10s %8s\n", "", "runs", "median", "min", "max", "nothing");
    for (const Shape& shape : shapes)
    {
        printRow(shape.name, shape.runs, shape.ours);
        printRow("  the kernel's lease alone", shape.runs, shape.reference);
    }
}

struct Files
{
    std::string old;                 // the free file
    std::string held;                // the file another process holds open
    std::vector<std::string> count;  // the folder's files
    std::vector<std::string> mapped; // one in ten of them, which another process maps in the last shape
    RoomInPlace::Units units;
};

std::vector<Shape> measure(const Files& files, unsigned long questions, unsigned long counts)
{
    std::vector<Shape> shapes;
    const std::vector<std::string> old = {files.old};
    shapes.push_back({"a free file, a whole look each question", questions,
                      timed(questions, [&] { return ask(old, files.units); }),
                      timed(questions, [&] { return leaseAlone(old); })});
    {
        const Holder holder({files.held}, false);
        const std::vector<std::string> held = {files.held};
        shapes.push_back({"a held file (open in another process), asked again", questions,
                          timed(questions, [&] { return ask(held, files.units); }),
                          timed(questions, [&] { return leaseAlone(held); })});
    }
    const std::string count = "the count ahead of " + std::to_string(files.count.size()) + " files";
    shapes.push_back({count + ", one look", counts,
                      timed(counts, [&] { return ask(files.count, files.units); }),
                      timed(counts, [&] { return leaseAlone(files.count); })});
    {
        const Holder holder(files.mapped, true);
        shapes.push_back({count + ", " + std::to_string(files.mapped.size()) + " mapped elsewhere", counts,
                          timed(counts, [&] { return ask(files.count, files.units); }),
                          timed(counts, [&] { return leaseAlone(files.count); }),
                          static_cast<int>(shapes.size()) - 1});
    }
    return shapes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 1 && argc != 2 && argc != 5 && argc != 7)
    {
        std::fprintf(stderr, "usage: %s [QUESTIONS [PROCESSES THREADS NAMESPACES [FILES COUNTS]]]\n",
                     argv[0]);
        return 2;
    }
    const unsigned long questions = argc > 1 ? number(argv[1], "QUESTIONS") : 30;
    const unsigned long processes = argc > 2 ? number(argv[2], "PROCESSES") : 1000;
    const unsigned long threads = argc > 2 ? number(argv[3], "THREADS") : 20;
    const unsigned long namespaces = argc > 2 ? number(argv[4], "NAMESPACES") : 200;
    const unsigned long fileCount = argc > 5 ? number(argv[5], "FILES") : 10000;
    const unsigned long counts = argc > 5 ? number(argv[6], "COUNTS") : 5;
    if (questions == 0 || threads == 0 || namespaces > processes || fileCount == 0 || counts == 0)
    {
        fail("QUESTIONS, THREADS, FILES and COUNTS take at least 1, NAMESPACES at most PROCESSES");
    }

    // A tmpfs over /tmp in a mount namespace of the bench's own: no one else sees it, and it goes
    // with the bench however it ends.
    // A line for each held file a count meets, thousands of them, would bury the figures.
    orv::common::logging::LoggingManager::get().init(
        std::map<std::string, std::string>{{FileSystemImpl::LOGGER_NAME, "5"}});
    const char* const folder = "/tmp";
    check(::unshare(CLONE_NEWNS) == 0, "no mount namespace of its own (run as root)");
    check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
          "the mounts cannot be made private");
    const uint64_t tmpfsBytes = 3 * FILE_BYTES + 2 * fileCount * SMALL_FILE_BYTES + 16 * 1048576;
    check(::mount("karvex-bench", folder, "tmpfs", 0, ("size=" + std::to_string(tmpfsBytes)).c_str()) == 0,
          "tmpfs at /tmp");

    Files files;
    files.old = std::string(folder) + "/old";
    files.held = std::string(folder) + "/held";
    writeFile(files.old, FILE_BYTES);
    writeFile(files.held, FILE_BYTES);
    const std::string many = std::string(folder) + "/many";
    check(::mkdir(many.c_str(), 0755) == 0, "mkdir " + many);
    for (unsigned long f = 0; f < fileCount; ++f)
    {
        files.count.push_back(many + "/f" + std::to_string(f));
        writeFile(files.count.back(), SMALL_FILE_BYTES);
        if (f % 10 == 0)
        {
            files.mapped.push_back(files.count.back());
        }
    }
    {
        const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(fd >= 0, std::string("open ") + folder);
        if (!RoomInPlace::isModelled(fd, &files.units))
        {
            fail(std::string("the tmpfs at ") + folder + " gives no room by the rule");
        }
        ::close(fd);
    }

    std::printf(
        "== freed: what removing an old file on a tmpfs frees, as a copy in place asks it, beside the\n");
    std::printf(
        "   kernel's own lease question on the same files (ms per question, per count of a folder;\n");
    std::printf("   \"nothing\": answers that removing it frees nothing, or leases refused)\n");
    std::printf("-- alone\n");
    const std::vector<Shape> alone = measure(files, questions, counts);
    printShapes(alone);

    auto start = std::chrono::steady_clock::now();
    auto crowd = std::make_unique<Crowd>(processes, threads, namespaces);
    const double setUpMillis = millisSince(start);
    const std::string crowdName = std::to_string(processes) + " processes x " + std::to_string(threads) +
                                  " threads, " + std::to_string(namespaces) + " mount namespaces";
    std::printf("-- beside %s\n", crowdName.c_str());
    const std::vector<Shape> beside = measure(files, questions, counts);
    start = std::chrono::steady_clock::now();
    crowd.reset();
    const double tearDownMillis = millisSince(start);
    printShapes(beside);
    std::printf("   (the crowd set up in %.0f ms, torn down in %.0f ms)\n", setUpMillis, tearDownMillis);

    std::printf(
        "== freed: time ratios of the medians (ours / the kernel's lease alone, timed in the same run)\n");
    std::printf("%-56s %10s %16s\n", "", "alone", "beside the crowd");
    for (std::size_t s = 0; s < alone.size(); ++s)
    {
        std::printf("%-56s %10.1f %16.1f\n", alone[s].name.c_str(),
                    alone[s].ours.median / alone[s].reference.median,
                    beside[s].ours.median / beside[s].reference.median);
    }
    std::printf(
        "== freed: time ratios of the medians, held files among the count (ours / ours with none held,\n");
    std::printf("   timed in the same run)\n");
    std::printf("%-56s %10s %16s\n", "", "alone", "beside the crowd");
    for (std::size_t s = 0; s < alone.size(); ++s)
    {
        const int against = alone[s].against;
        if (against >= 0)
        {
            std::printf("%-56s %10.2f %16.2f\n", alone[s].name.c_str(),
                        alone[s].ours.median / alone[against].ours.median,
                        beside[s].ours.median / beside[against].ours.median);
        }
    }
    return 0;
}
