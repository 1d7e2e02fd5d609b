/*
 * Mounts overlays that have the old file's folder among their layers and keeps the target open or
 * mapped through them while a test copies over it. One holder mounts in the calling thread's
 * namespace and leaves the holding to a ProcessHolder; the other starts a child that builds a
 * mount namespace and root of its own. In both, the options are fixed at construction, hold mounts
 * anew for each try and letGo undoes it, so each hold that succeeds needs its letGo before the
 * next.
 */
#include "files/tests/OverlayHolders.h"

#include "files/tests/HeldOldFileSweep.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::test
{

// m_Process takes its path from m_Overlay, so m_Overlay must stay declared before it. The path is
// only text here: it leads to the target once hold has mounted the overlay.
OverlayHolder::OverlayHolder(const HeldOldFileSweep& sweep, bool upper, bool mapped, Naming naming)
    : m_Folder(sweep.folder()), m_Overlay(sweep.scratch() + "/overlay"), m_Naming(naming),
      m_Process(m_Overlay + "/" + InPlaceTry::LEAF, mapped)
{
    fs::create_directory(m_Overlay);
    const std::string scratch = sweep.scratch();
    const std::string lower = sweep.partitionFolder("lower");
    m_Layers = {m_Folder, lower};
    if (naming == Naming::THROUGH_A_LINK)
    {
        fs::create_directory_symlink(m_Folder, scratch + "/current");
        fs::create_directory_symlink(sweep.partitionRoot(), scratch + "/partition");
        m_Layers = {scratch + "/current", scratch + "/partition/" + fs::path(lower).filename().string()};
    }
    else if (naming == Naming::WITH_DOT_DOT)
    {
        // Through a folder beside the partition's mount point and back, so that the text does
        // not begin with that mount point ("d/../d" would); the partition lies below the scratch
        // folder.
        fs::create_directory(scratch + "/beside");
        // The substr calls need both folders to lie below scratch: with scratch /s and the folder
        // /s/p/d, the layer reads /s/beside/../p/d.
        m_Layers = {scratch + "/beside/.." + m_Folder.substr(scratch.size()),
                    scratch + "/beside/.." + lower.substr(scratch.size())};
    }
    // Non-empty options mark the upper case for mount, which then uses neither m_Layers nor the
    // naming.
    m_Options =
        upper ? "lowerdir=" + lower + ",upperdir=" + m_Folder + ",workdir=" + sweep.partitionFolder("work")
              : "";
    // The folder must exist for this first mount to take it as a layer.
    fs::create_directory(m_Folder);
    m_WhyNot = mount();
    if (m_WhyNot.empty())
    {
        unmount(m_Overlay);
    }
}

std::string OverlayHolder::hold(const std::string&)
{
    // A machine that failed the mount at construction gives the same reason in each try, with
    // nothing mounted.
    if (!m_WhyNot.empty())
    {
        return m_WhyNot;
    }
    const std::string whyNot = mount();
    EXPECT_EQ("", whyNot);
    m_Process.hold(m_Overlay);
    return whyNot;
}

void OverlayHolder::letGo()
{
    // The process goes first: a file still open or mapped through the overlay would make a plain
    // unmount fail as busy.
    m_Process.letGo();
    unmount(m_Overlay);
}

std::string OverlayHolder::mount() const
{
    if (!m_Options.empty())
    {
        return mountAt("overlay", m_Overlay, "overlay", m_Options);
    }
    if (m_Naming != Naming::BY_A_DESCRIPTOR)
    {
        return mountAt("overlay", m_Overlay, "overlay", "lowerdir=" + m_Layers[0] + ":" + m_Layers[1]);
    }
    // The target's folder is made anew for each try: its descriptor too.
    std::vector<int> held;
    std::string options = "lowerdir=";
    for (const std::string& layer : m_Layers)
    {
        held.push_back(::open(layer.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        // Descriptors 7 and 8 give "lowerdir=/proc/self/fd/7:/proc/self/fd/8". The text leads to
        // the layers only in this process and while both are open, so they are closed after the
        // mount.
        options += (held.size() > 1 ? ":/proc/self/fd/" : "/proc/self/fd/") + std::to_string(held.back());
    }
    const std::string whyNot = held[0] < 0 || held[1] < 0
                                   ? std::string("open the layers: ") + std::strerror(errno)
                                   : mountAt("overlay", m_Overlay, "overlay", options);
    for (const int fd : held)
    {
        ::close(fd);
    }
    return whyNot;
}

ContainerOverlayHolder::ContainerOverlayHolder(const HeldOldFileSweep& sweep, bool mapped)
    : m_Root(sweep.scratch() + "/container"),
      m_Options("lowerdir=" + sweep.folder() + ":" + sweep.partitionFolder("lower")), m_Mapped(mapped)
{
    fs::create_directory(m_Root);
}

std::string ContainerOverlayHolder::hold(const std::string&)
{
    // Copies for the child's lambda, which so captures no member of this object.
    const std::string root = m_Root;
    const std::string overlay = root + "/overlay";
    const std::string old = root + "/old";
    const std::string options = m_Options;
    const std::string held = std::string("/overlay/") + InPlaceTry::LEAF;
    const bool mapped = m_Mapped;
    m_pProcess = std::make_unique<PipedChild>(
        [root, overlay, old, options, held, mapped]
        {
            // The order matters. Private propagation keeps the later mounts out of the namespace
            // this one was copied from, both folders are made inside the tmpfs, and the overlay is
            // mounted before the pivot, while its layers' paths still lead to them.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("karvex-test", root.c_str(), "tmpfs", 0, "size=64k") != 0 ||
                ::mkdir(overlay.c_str(), 0755) != 0 || ::mkdir(old.c_str(), 0755) != 0 ||
                ::mount("overlay", overlay.c_str(), "overlay", 0, options.c_str()) != 0 ||
                ::chdir(root.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", "old") != 0 ||
                ::chdir("/") != 0 || ::umount2("/old", MNT_DETACH) != 0)
            {
                ::_exit(1);
            }
            // The root has moved by now, so the path starts at /overlay.
            holdFile(held, mapped);
        });
    if (!m_pProcess->exchange())
    {
        return "no mount namespace with a root of its own (pivot_root) to hold the old file in";
    }
    // Made while the process still runs, since letGo needs it after that process has ended.
    m_pEnd = std::make_unique<MountNamespaceEnd>(m_pProcess->pid());
    return std::string();
}

void ContainerOverlayHolder::letGo()
{
    const int ended = m_pProcess->wait();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the holder failed, status " << ended;
    m_pProcess.reset();
    // The overlay, which looked the old file up, goes once the kernel lets the namespace go: another
    // program's open of it keeps it a while past its last process.
    std::string kept;
    EXPECT_TRUE(m_pEnd->letGo(kept)) << kept;
    m_pEnd.reset();
}

} // namespace orv::test
