// What removing an old file frees, asked as a copy in place asks it, for bench/run.sh freed:
//
//   karvex_freed_bench [QUESTIONS [PROCESSES THREADS NAMESPACES]]
//
// One old file of 1 MiB on a tmpfs of the bench's own (over /tmp in a mount namespace of its own), asked
// about QUESTIONS times (30 by default) with a fresh HeldFiles each time, taken at its first question as a
// copy takes it: each time holds the whole look. First with the machine as it is, then beside PROCESSES
// processes of THREADS threads each (1,000 and 20), the first NAMESPACES of them (200) each in a mount
// namespace of its own: children that sleep until the bench ends them, set up before the first question and
// ended after the last. Prints the median, least and most milliseconds per question of each; run as root (a
// mount namespace and a tmpfs of its own).
#include "files/FileSystemImpl.h"
#include "files/RoomInPlace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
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
    unsigned long nothing = 0; // questions answered "frees nothing"
};

// Asks questions times what removing path frees, each with a look of its own, after one that is
// not counted.
Figures ask(const std::string& path, const RoomInPlace::Units& units, unsigned long questions)
{
    std::vector<double> times;
    Figures figures;
    for (unsigned long q = 0; q <= questions; ++q)
    {
        const auto start = std::chrono::steady_clock::now();
        uint64_t freed = 0;
        {
            const FileSystemImpl::HeldFiles held(FileSystemImpl::HeldFiles::When::FIRST_QUESTION);
            freed = FileSystemImpl::bytesFreedByRemoving(path, held, units);
        }
        const double took = millisSince(start);
        if (q > 0)
        {
            times.push_back(took);
            figures.nothing += freed == 0 ? 1 : 0;
        }
    }
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    figures.median = times.size() % 2 == 1 ? times[half] : (times[half - 1] + times[half]) / 2;
    figures.least = times.front();
    figures.most = times.back();
    return figures;
}

void printRow(const std::string& shape, unsigned long questions, const Figures& figures)
{
    std::printf("%-58s %9lu %9.3f %9.3f %9.3f %9lu\n", shape.c_str(), questions, figures.median,
                figures.least, figures.most, figures.nothing);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 1 && argc != 2 && argc != 5)
    {
        std::fprintf(stderr, "usage: %s [QUESTIONS [PROCESSES THREADS NAMESPACES]]\n", argv[0]);
        return 2;
    }
    const unsigned long questions = argc > 1 ? number(argv[1], "QUESTIONS") : 30;
    const unsigned long processes = argc > 2 ? number(argv[2], "PROCESSES") : 1000;
    const unsigned long threads = argc > 2 ? number(argv[3], "THREADS") : 20;
    const unsigned long namespaces = argc > 2 ? number(argv[4], "NAMESPACES") : 200;
    if (questions == 0 || threads == 0 || namespaces > processes)
    {
        fail("QUESTIONS and THREADS take at least 1, NAMESPACES at most PROCESSES");
    }

    // A tmpfs over /tmp in a mount namespace of the bench's own: no one else sees it, and it goes
    // with the bench however the bench ends.
    const char* const folder = "/tmp";
    check(::unshare(CLONE_NEWNS) == 0, "no mount namespace of its own (run as root)");
    check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
          "the mounts cannot be made private");
    check(::mount("karvex-bench", folder, "tmpfs", 0, "size=67108864") == 0, "tmpfs at /tmp");

    const std::string path = std::string(folder) + "/old";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        check(fd >= 0, "create " + path);
        const std::vector<char> data(FILE_BYTES, 'o');
        check(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()), "write " + path);
        ::close(fd);
    }
    RoomInPlace::Units units;
    {
        const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(fd >= 0, std::string("open ") + folder);
        if (!RoomInPlace::isModelled(fd, &units))
        {
            fail(std::string("the tmpfs at ") + folder + " gives no room by the rule");
        }
        ::close(fd);
    }

    std::printf(
        "== freed: what removing an old file of 1 MiB on a tmpfs frees, each question with a fresh look\n");
    std::printf("   (ms per question; \"nothing\": questions answered that it frees nothing)\n");
    std::printf("%-58s %9s %9s %9s %9s %9s\n", "", "questions", "median", "min", "max", "nothing");
    printRow("alone", questions, ask(path, units, questions));

    auto start = std::chrono::steady_clock::now();
    auto crowd = std::make_unique<Crowd>(processes, threads, namespaces);
    const double setUpMillis = millisSince(start);
    const Figures beside = ask(path, units, questions);
    start = std::chrono::steady_clock::now();
    crowd.reset();
    const double tearDownMillis = millisSince(start);
    printRow("beside " + std::to_string(processes) + " processes x " + std::to_string(threads) +
                 " threads, " + std::to_string(namespaces) + " mount namespaces",
             questions, beside);
    std::printf("   (the crowd set up in %.0f ms, torn down in %.0f ms)\n", setUpMillis, tearDownMillis);

    return 0;
}
