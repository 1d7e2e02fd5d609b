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
// Where an inner container's layers and root lie on the outer one's root.
const char* const INNER = "/inner";

// The wait status of child, once it ended.
int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

// What a shape's layers hold, made by syscalls only, as a child forked from a process of threads
// may make them.
struct LayerPlan
{
    std::vector<std::string> folders;                       // in the order they are made
    std::vector<std::pair<std::string, std::string>> files; // path, content
    // A metacopy's path and its data's path in a data-only layer below it: as large as its data.
    std::vector<std::pair<std::string, std::string>> metacopies;
    std::size_t metacopySize = 0;
    // Folders a rootless container writes in as its own root.
    std::vector<std::string> ownedByTheContainer;
};

bool makeLayers(const LayerPlan& plan, bool rootless)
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
        if (rootless && ::chown(folder.c_str(), ROOTLESS_FIRST_ID, ROOTLESS_FIRST_ID) != 0)
        {
            return false;
        }
    }
    return true;
}

// Mounts an overlay of options at root from folder (where its layers may be named relative to);
// whether it did.
bool mountOverlay(const std::string& folder, const std::string& options, const std::string& root)
{
    return ::chdir(folder.c_str()) == 0 &&
           ::mount("overlay", root.c_str(), "overlay", 0, options.c_str()) == 0;
}

// Makes root, an overlay mounted at root in the calling process's mount namespace, its root, the
// old root detached; whether it did.
bool pivotInto(const std::string& root)
{
    return ::chdir(root.c_str()) == 0 && ::syscall(SYS_pivot_root, ".", ".") == 0 &&
           ::umount2(".", MNT_DETACH) == 0 && ::chdir("/") == 0;
}

// Writes text to file; whether it did.
bool writeAll(const std::string& file, const char* text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const std::size_t size = std::strlen(text);
    const bool written = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
    if (fd >= 0)
    {
        ::close(fd);
    }
    return written;
}
} // namespace

std::unique_ptr<Container> Container::start(const Shape& shape, const std::string& root, std::string& whyNot)
{
    const std::string content = makeContent(16 * 1024, 43);
    const std::string in = shape.m_LayersIn;
    const std::string base = shape.m_RelativeNames ? std::string() : in + "/";
    LayerPlan plan;
    plan.folders.push_back(in);
    std::string lowers;
    std::string lowest;
    for (unsigned index = 0; index < shape.m_Lowers; ++index)
    {
        char name[16];
        std::snprintf(name, sizeof name, "l%03u", index);
        plan.folders.push_back(in + "/" + name);
        lowers += (index == 0 ? "" : ":") + base + name;
        lowest = in + "/" + name;
    }
    std::string options = "lowerdir=" + lowers;
    if (shape.m_DataOnlyLayer)
    {
        plan.folders.push_back(in + "/data");
        plan.files.emplace_back(in + "/data" + HELD, content);
        plan.metacopies.emplace_back(lowest + HELD, HELD);
        plan.metacopySize = content.size();
        options += "::" + base + "data";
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
    options += ",upperdir=" + base + "upper,workdir=" + base + "work";
    options += shape.m_DataOnlyLayer ? ",metacopy=on" : "";
    // An inner container's layers lie in the outer one's lowest layer, its upper one on a tmpfs that
    // the outer one mounts.
    const std::string inner = INNER;
    std::string innerOptions;
    if (shape.m_Inner)
    {
        for (const char* const folder : {"", "/l000", "/l001", "/rw", "/root"})
        {
            plan.folders.push_back(lowest + INNER + folder);
        }
        plan.files.emplace_back(lowest + INNER + "/l001" + HELD, content);
        innerOptions = "lowerdir=" + inner + "/l000:" + inner + "/l001,upperdir=" + inner +
                       "/rw/upper,workdir=" + inner + "/rw/work";
    }
    const bool rootless = shape.m_Mounter == Mounter::ROOTLESS_CONTAINER;
    if ((::mkdir(in.c_str(), 0755) != 0 && errno != EEXIST) ||
        (!shape.m_LayersOnItsOwnTmpfs && !makeLayers(plan, rootless)))
    {
        whyNot = "the layers cannot be made in " + in;
        ADD_FAILURE() << whyNot << ": " << std::strerror(errno);
        return nullptr;
    }
    const Mounter mounter = shape.m_LayersOnItsOwnTmpfs && shape.m_Mounter == Mounter::SERVICE
                                ? Mounter::CONTAINER
                                : shape.m_Mounter;
    const bool ownTmpfs = shape.m_LayersOnItsOwnTmpfs;
    const bool nested = shape.m_Inner;
    const bool mapped = shape.m_Mapped;
    auto pProcess = std::make_unique<PipedChild>(
        [=]
        {
            if (mounter == Mounter::SERVICE && !mountOverlay(in, options, root))
            {
                ::_exit(NO_OVERLAY);
            }
            // A rootless container's user namespace is given its users by this process, which is
            // root of the machine's: the container's own cannot map others than itself.
            int toParent[2] = {-1, -1};
            int toChild[2] = {-1, -1};
            if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0)
            {
                ::_exit(1);
            }
            // Only the processes it starts from now on are in the new PID namespace: the first of
            // them is the container's.
            if (::unshare(CLONE_NEWPID) != 0)
            {
                ::_exit(NO_NAMESPACE);
            }
            const pid_t first = ::fork();
            if (first == 0)
            {
                char byte = 0;
                if (mounter == Mounter::ROOTLESS_CONTAINER)
                {
                    if (::unshare(CLONE_NEWUSER) != 0)
                    {
                        ::_exit(NO_USER_NAMESPACE);
                    }
                    if (::write(toParent[1], &byte, 1) != 1 || ::read(toChild[0], &byte, 1) != 1 ||
                        ::setresgid(0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0 ||
                        ::setresuid(0, 0, 0) != 0)
                    {
                        ::_exit(NO_USER_NAMESPACE);
                    }
                }
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                {
                    ::_exit(NO_NAMESPACE);
                }
                if (ownTmpfs && (::mount("karvex-test", in.c_str(), "tmpfs", 0, "size=1m") != 0 ||
                                 !makeLayers(plan, false)))
                {
                    ::_exit(1);
                }
                if (mounter != Mounter::SERVICE && !mountOverlay(in, options, root))
                {
                    ::_exit(NO_OVERLAY);
                }
                if (!pivotInto(root))
                {
                    ::_exit(NO_NAMESPACE);
                }
                if (nested)
                {
                    if (::mount("karvex-test", (inner + "/rw").c_str(), "tmpfs", 0, "size=64k") != 0 ||
                        ::mkdir((inner + "/rw/upper").c_str(), 0755) != 0 ||
                        ::mkdir((inner + "/rw/work").c_str(), 0755) != 0 ||
                        !mountOverlay("/", innerOptions, inner + "/root"))
                    {
                        ::_exit(NO_OVERLAY);
                    }
                    const pid_t innerFirst = ::fork();
                    if (innerFirst == 0)
                    {
                        if (::unshare(CLONE_NEWNS) != 0 ||
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                            !pivotInto(inner + "/root"))
                        {
                            ::_exit(NO_NAMESPACE);
                        }
                        holdFile(HELD, mapped);
                    }
                    const int status = innerFirst < 0 ? 0 : waitFor(innerFirst);
                    ::_exit(innerFirst > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
                }
                holdFile(HELD, mapped);
            }
            char byte = 0;
            if (first > 0 && mounter == Mounter::ROOTLESS_CONTAINER && ::read(toParent[0], &byte, 1) == 1)
            {
                const std::string self = "/proc/" + std::to_string(first);
                if (!writeAll(self + "/uid_map", ROOTLESS_MAP) ||
                    !writeAll(self + "/gid_map", ROOTLESS_MAP) || ::write(toChild[1], &byte, 1) != 1)
                {
                    ::kill(first, SIGKILL);
                }
            }
            const int status = first < 0 ? 0 : waitFor(first);
            ::_exit(first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        });
    const std::string mountedHere = mounter == Mounter::SERVICE ? root : std::string();
    if (!pProcess->exchange())
    {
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
            whyNot = "no overlay of this shape to be had here (" + options +
                     (nested ? "; inside it " + innerOptions : "") + ")";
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
    return std::unique_ptr<Container>(new Container(mountedHere, std::move(pProcess)));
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
