#include "files/tests/Container.h"

#include "files/tests/CheckSumFixture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orv::test
{

namespace
{
// The exit codes of a container that the machine gave no namespace of its kind, no overlay of its
// shape, no user namespace of its own.
constexpr int NO_NAMESPACE = 177;
constexpr int NO_OVERLAY = 178;
constexpr int NO_USER_NAMESPACE = 179;

// The users and groups of the machine that a rootless container's 0 and up stand for.
constexpr unsigned ROOTLESS_FIRST_ID = 100000;
const char* const ROOTLESS_MAP = "0 100000 65536\n";

const char* const HELD = "/held.bin";
// Where an inner container's layers, upper layer's tmpfs and root lie on the outer one's root.
const char* const INNER = "/inner";
const char* const INNER_RW = "/inner/rw";
const char* const INNER_UPPER = "/inner/rw/upper";
const char* const INNER_WORK = "/inner/rw/work";
const char* const INNER_ROOT = "/inner/root";

using Mounter = Container::Mounter;

// All a container's processes do, worked out before they are forked: they make their layers and
// mounts by syscalls only, as a child forked from a process of threads may.
struct Plan
{
    std::string in;   // where the layers are made
    std::string root; // where the overlay is mounted
    std::string options;
    std::string innerOptions; // those of an inner container's overlay; empty: none
    Mounter mounter = Mounter::SERVICE;
    bool ownTmpfs = false;
    bool mapped = false;
    std::vector<std::string> folders;                       // made in this order
    std::vector<std::pair<std::string, std::string>> files; // path, content
    // A metacopy's path and the path of its data in a data-only layer below: as large as its data.
    std::vector<std::pair<std::string, std::string>> metacopies;
    std::size_t metacopySize = 0;
    // Folders a rootless container writes in as its own root.
    std::vector<std::string> ownedByTheContainer;
};

Plan planOf(const Container::Shape& shape, const std::string& root)
{
    Plan plan;
    plan.in = shape.m_LayersIn;
    plan.root = root;
    plan.mounter = shape.m_LayersOnItsOwnTmpfs && shape.m_Mounter == Mounter::SERVICE ? Mounter::CONTAINER
                                                                                      : shape.m_Mounter;
    plan.ownTmpfs = shape.m_LayersOnItsOwnTmpfs;
    plan.mapped = shape.m_Mapped;
    const std::string content = makeContent(16 * 1024, 43);
    const std::string& in = plan.in;
    const std::string named = shape.m_RelativeNames ? std::string() : in + "/";
    plan.folders.push_back(in);
    std::string lowest;
    plan.options = "lowerdir=";
    for (unsigned index = 0; index < shape.m_Lowers; ++index)
    {
        char name[16];
        std::snprintf(name, sizeof name, "l%03u", index);
        lowest = in + "/" + name;
        plan.folders.push_back(lowest);
        plan.options += (index == 0 ? "" : ":") + named + name;
    }
    if (shape.m_DataOnlyLayer)
    {
        plan.folders.push_back(in + "/data");
        plan.files.emplace_back(in + "/data" + HELD, content);
        plan.metacopies.emplace_back(lowest + HELD, HELD);
        plan.metacopySize = content.size();
        plan.options += "::" + named + "data";
    }
    else
    {
        plan.files.emplace_back(lowest + HELD, content);
    }
    for (const char* const folder : {"upper", "work"})
    {
        plan.folders.push_back(in + "/" + folder);
        plan.ownedByTheContainer.push_back(in + "/" + folder);
    }
    plan.options += ",upperdir=" + named + "upper,workdir=" + named + "work";
    plan.options += shape.m_DataOnlyLayer ? ",metacopy=on" : "";
    // An inner container's layers lie in the outer one's lowest layer, its upper one on a tmpfs that
    // the outer one mounts.
    if (shape.m_Inner)
    {
        for (const char* const folder : {INNER, "/inner/l000", "/inner/l001", INNER_RW, INNER_ROOT})
        {
            plan.folders.push_back(lowest + folder);
        }
        plan.files.emplace_back(lowest + "/inner/l001" + HELD, content);
        plan.innerOptions = "lowerdir=/inner/l000:/inner/l001,upperdir=" + std::string(INNER_UPPER) +
                            ",workdir=" + INNER_WORK;
    }
    return plan;
}

bool makeLayers(const Plan& plan)
{
    for (const std::string& folder : plan.folders)
    {
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        {
            return false;
        }
    }
    for (const auto& [path, content] : plan.files)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written =
            fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (fd >= 0)
        {
            ::close(fd);
        }
        if (!written)
        {
            return false;
        }
    }
    for (const auto& [path, data] : plan.metacopies)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(plan.metacopySize)) == 0 &&
                          ::fsetxattr(fd, "trusted.overlay.metacopy", "", 0, 0) == 0 &&
                          ::fsetxattr(fd, "trusted.overlay.redirect", data.data(), data.size(), 0) == 0;
        if (fd >= 0)
        {
            ::close(fd);
        }
        if (!made)
        {
            return false;
        }
    }
    for (const std::string& folder : plan.ownedByTheContainer)
    {
        if (plan.mounter == Mounter::ROOTLESS_CONTAINER &&
            ::chown(folder.c_str(), ROOTLESS_FIRST_ID, ROOTLESS_FIRST_ID) != 0)
        {
            return false;
        }
    }
    return true;
}

// The wait status of child, once it ended.
int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

// Ends the calling process as child ended, once it did.
[[noreturn]] void exitAs(pid_t child)
{
    const int status = child < 0 ? 0 : waitFor(child);
    ::_exit(child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Mounts an overlay of options at root from folder (where its layers may be named relative to);
// whether it did.
bool mountOverlay(const char* folder, const std::string& options, const char* root)
{
    return ::chdir(folder) == 0 && ::mount("overlay", root, "overlay", 0, options.c_str()) == 0;
}

// A mount namespace of the calling process's own, with nothing shared back; whether it has one.
bool ownMountNamespace()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Makes root, a mount point in the calling process's mount namespace, its root, the old root
// detached; whether it did.
bool pivotInto(const char* root)
{
    return ::chdir(root) == 0 && ::syscall(SYS_pivot_root, ".", ".") == 0 &&
           ::umount2(".", MNT_DETACH) == 0 && ::chdir("/") == 0;
}

// Writes text to file; whether it did.
bool writeAll(const char* file, const char* text)
{
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const std::size_t size = std::strlen(text);
    const bool written = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
    if (fd >= 0)
    {
        ::close(fd);
    }
    return written;
}

// The inner container, run by the outer one's first process on its root: its overlay mounted
// there, a process of a mount namespace of its own pivoted into it holds the file.
[[noreturn]] void runInner(const Plan& plan)
{
    if (::mount("karvex-test", INNER_RW, "tmpfs", 0, "size=64k") != 0 || ::mkdir(INNER_UPPER, 0755) != 0 ||
        ::mkdir(INNER_WORK, 0755) != 0 || !mountOverlay("/", plan.innerOptions, INNER_ROOT))
    {
        ::_exit(NO_OVERLAY);
    }
    const pid_t first = ::fork();
    if (first == 0)
    {
        if (!ownMountNamespace() || !pivotInto(INNER_ROOT))
        {
            ::_exit(NO_NAMESPACE);
        }
        holdFile(HELD, plan.mapped);
    }
    exitAs(first);
}

// The container's first process, in its PID namespace: in a user namespace of its own where
// rootless, once its parent gave that its users (told through the descriptors), it makes its mount
// namespace, its layers where they are its own, its overlay where it mounts it, pivots into it and
// holds the file.
[[noreturn]] void runFirst(const Plan& plan, int toParent, int fromParent)
{
    char byte = 0;
    if (plan.mounter == Mounter::ROOTLESS_CONTAINER &&
        (::unshare(CLONE_NEWUSER) != 0 || ::write(toParent, &byte, 1) != 1 ||
         ::read(fromParent, &byte, 1) != 1 || ::setresgid(0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0 ||
         ::setresuid(0, 0, 0) != 0))
    {
        ::_exit(NO_USER_NAMESPACE);
    }
    if (!ownMountNamespace())
    {
        ::_exit(NO_NAMESPACE);
    }
    if (plan.ownTmpfs &&
        (::mount("karvex-test", plan.in.c_str(), "tmpfs", 0, "size=1m") != 0 || !makeLayers(plan)))
    {
        ::_exit(1);
    }
    if (plan.mounter != Mounter::SERVICE && !mountOverlay(plan.in.c_str(), plan.options, plan.root.c_str()))
    {
        ::_exit(NO_OVERLAY);
    }
    if (!pivotInto(plan.root.c_str()))
    {
        ::_exit(NO_NAMESPACE);
    }
    if (!plan.innerOptions.empty())
    {
        runInner(plan);
    }
    holdFile(HELD, plan.mapped);
}

// The container's outer process, in the calling thread's mount namespace as root of the machine:
// it mounts the overlay where the service does, starts the first process in a PID namespace of
// its own, gives a rootless one's user namespace its users, and ends as that process ends.
[[noreturn]] void runContainer(const Plan& plan)
{
    // A container holds only what it opens itself: a descriptor the test's other threads had open
    // as it was forked (an old file being written) goes, as an exec would take it.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
    {
        ::_exit(1);
    }
    if (plan.mounter == Mounter::SERVICE && !mountOverlay(plan.in.c_str(), plan.options, plan.root.c_str()))
    {
        ::_exit(NO_OVERLAY);
    }
    int toParent[2] = {-1, -1};
    int toChild[2] = {-1, -1};
    if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0)
    {
        ::_exit(1);
    }
    // Only the processes it starts from now on are in the new PID namespace.
    if (::unshare(CLONE_NEWPID) != 0)
    {
        ::_exit(NO_NAMESPACE);
    }
    const pid_t first = ::fork();
    if (first == 0)
    {
        runFirst(plan, toParent[1], toChild[0]);
    }
    // Only a process root of the parent user namespace may map other users than its own.
    char byte = 0;
    if (first > 0 && plan.mounter == Mounter::ROOTLESS_CONTAINER && ::read(toParent[0], &byte, 1) == 1)
    {
        char uids[64];
        char gids[64];
        std::snprintf(uids, sizeof uids, "/proc/%d/uid_map", static_cast<int>(first));
        std::snprintf(gids, sizeof gids, "/proc/%d/gid_map", static_cast<int>(first));
        if (!writeAll(uids, ROOTLESS_MAP) || !writeAll(gids, ROOTLESS_MAP) ||
            ::write(toChild[1], &byte, 1) != 1)
        {
            ::kill(first, SIGKILL);
        }
    }
    exitAs(first);
}
} // namespace

std::unique_ptr<Container> Container::start(const Shape& shape, const std::string& root, std::string& whyNot)
{
    const Plan plan = planOf(shape, root);
    if ((::mkdir(plan.in.c_str(), 0755) != 0 && errno != EEXIST) || (!plan.ownTmpfs && !makeLayers(plan)))
    {
        whyNot = "the layers cannot be made in " + plan.in;
        ADD_FAILURE() << whyNot << ": " << std::strerror(errno);
        return nullptr;
    }
    auto pProcess =
        std::make_unique<PipedChild>([&plan] { runContainer(plan); }, PipedChild::ForkedOn::CALLING_THREAD);
    const std::string mountedHere = plan.mounter == Mounter::SERVICE ? root : std::string();
    if (pProcess->exchange())
    {
        return std::unique_ptr<Container>(new Container(mountedHere, std::move(pProcess)));
    }
    const int status = pProcess->wait();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!mountedHere.empty() && code != NO_OVERLAY)
    {
        EXPECT_EQ(0, ::umount2(root.c_str(), MNT_DETACH)) << root << ": " << std::strerror(errno);
    }
    switch (code)
    {
    case NO_NAMESPACE:
        whyNot = "no mount and PID namespace of its own with a root in an overlay to be had here";
        return nullptr;
    case NO_OVERLAY:
        whyNot = "no overlay of this shape to be had here (" + plan.options +
                 (plan.innerOptions.empty() ? "" : "; inside it " + plan.innerOptions) + ")";
        return nullptr;
    case NO_USER_NAMESPACE:
        whyNot = "no user namespace of its own, its users mapped, to be had here";
        return nullptr;
    default:
        break;
    }
    ADD_FAILURE() << "the container's process could not hold " << HELD << ", status " << status;
    whyNot = "the container failed";
    return nullptr;
}

Container::Container(std::string root, std::unique_ptr<PipedChild> pProcess)
    : m_Root(std::move(root)), m_pProcess(std::move(pProcess))
{
}

Container::~Container()
{
    const int status = m_pProcess->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the container's process failed, status " << status;
    if (!m_Root.empty())
    {
        EXPECT_EQ(0, ::umount2(m_Root.c_str(), MNT_DETACH)) << m_Root << ": " << std::strerror(errno);
    }
}

} // namespace orv::test
