/*
 * Keeps a file bound at a second place by one of three means: a plain bind mount, one hidden under
 * a tmpfs, or one in the mount namespace of a child process. Constructors make the mount points,
 * hold binds and returns an empty string or the reason it could not, and letGo undoes it. Call
 * letGo only after a hold that succeeded.
 */
#include "files/tests/BindHolders.h"

#include "files/tests/HeldFileChild.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace orv::test
{

namespace
{

// Binds the file target at point in a mount namespace of the calling thread's own; whether it did.
bool bindInNamespaceOfItsOwn(const std::string& target, const std::string& point)
{
    // The order matters: the mounts are made private before the bind, or it could spread back to
    // the namespace the thread left.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(target.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Handed to the second thread by pointer, so it must outlive that thread; the joining main thread
// sees to that.
struct Binding
{
    std::string target;
    std::string point;
};

// Binds in a namespace of the thread's own, the process's main thread left in the one it had.
void* bindOnSecondThread(void* pArgument)
{
    const Binding& binding = *static_cast<const Binding*>(pArgument);
    if (!bindInNamespaceOfItsOwn(binding.target, binding.point))
    {
        ::_exit(1);
    }
    // Must not come back, as there is no value to return after it.
    answerThenWait();
}

} // namespace

BindHolder::BindHolder(std::string point) : m_Point(std::move(point))
{
    // A file can only be bound over an existing file.
    TemporaryDirectory::writeAt(m_Point, "");
}

std::string BindHolder::hold(const std::string& target)
{
    return mountAt(target, m_Point);
}

void BindHolder::letGo()
{
    unmount(m_Point);
}

CoveredBindHolder::CoveredBindHolder(const std::string& scratch)
    : m_Cover(scratch + "/cover"), m_Point(m_Cover + "/point")
{
    fs::create_directory(m_Cover);
    TemporaryDirectory::writeAt(m_Point, "");
}

std::string CoveredBindHolder::hold(const std::string& target)
{
    std::string whyNot = mountAt(target, m_Point);
    if (whyNot.empty())
    {
        // Covers the folder after the bind, so the path m_Point then names a new file in the tmpfs
        // while the binding stands beneath.
        whyNot = mountAt("karvex-test", m_Cover, "tmpfs", "size=64k");
        if (whyNot.empty())
        {
            TemporaryDirectory::writeAt(m_Point, "the cover's own file");
            return whyNot;
        }
        // Without the cover the hold failed, so the binding must not stay behind.
        unmount(m_Point);
    }
    return whyNot;
}

void CoveredBindHolder::letGo()
{
    // The cover goes first: until then m_Point leads to the tmpfs's file, not to the binding.
    unmount(m_Cover);
    unmount(m_Point);
}

OtherNamespaceBindHolder::OtherNamespaceBindHolder(const std::string& scratch, Keeper keeper)
    : m_Point(scratch + "/elsewhere"), m_Jail(scratch + "/jail"), m_Keeper(keeper)
{
    TemporaryDirectory::writeAt(m_Point, "");
    fs::create_directory(m_Jail);
}

std::string OtherNamespaceBindHolder::hold(const std::string& target)
{
    Binding binding{target, m_Point};
    const std::string jail = m_Jail;
    const Keeper keeper = m_Keeper;
    // The lambda is mutable because pthread_create takes a pointer to non-const data.
    m_pProcess = std::make_unique<PipedChild>(
        [binding, jail, keeper]() mutable
        {
            if (keeper == Keeper::SECOND_THREAD)
            {
                pthread_t thread;
                if (::pthread_create(&thread, nullptr, &bindOnSecondThread, &binding) != 0)
                {
                    ::_exit(1);
                }
                ::pthread_join(thread, nullptr);
                ::_exit(1);
            }
            // Binding comes before chroot, since its paths cannot be reached from inside the jail.
            if (!bindInNamespaceOfItsOwn(binding.target, binding.point) ||
                (keeper == Keeper::CHROOTED_PROCESS && (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0)))
            {
                ::_exit(1);
            }
            if (keeper == Keeper::THREAD_OF_AN_ENDED_MAIN_THREAD)
            {
                runOnceTheMainThreadEnded(&answerThenWait);
            }
            answerThenWait();
        });
    // The child answers only once its binding stands.
    if (!m_pProcess->exchange())
    {
        return "no mount namespace of its own to bind the old file in";
    }
    // Made while the child still lives, as its pid leads to the namespace.
    m_pEnd = std::make_unique<MountNamespaceEnd>(m_pProcess->pid());
    return std::string();
}

void OtherNamespaceBindHolder::letGo()
{
    const int ended = m_pProcess->wait();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the holder failed, status " << ended;
    m_pProcess.reset();
    // The binding goes once the kernel lets the namespace go: another program's open of it keeps it
    // a while past its last process.
    std::string kept;
    EXPECT_TRUE(m_pEnd->letGo(kept)) << kept;
    m_pEnd.reset();
}

} // namespace orv::test
