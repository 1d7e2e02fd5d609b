/*
 * These helpers let the tests ask about a file by its path alone. Each question or removal goes
 * through askAbout, which reads the file's identity at that moment and hands it on with its opened
 * folder, so a file replaced between two calls is asked about as the new one. The wait for a child
 * runs on a second thread, so that a hang becomes a test failure.
 */
#include "files/holders/tests/FileQuestions.h"

#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>

namespace orv::test
{

using orv::common::os::FileDescriptor;

namespace
{
// What ask answers about the file at path as it is now: ask(folder, leaf, device, inode).
template <typename Ask> auto askAbout(const std::string& path, const Ask& ask)
{
    const struct stat status = statOf(path);
    // The path needs a slash: "/tmp/a/old.bin" gives the folder "/tmp/a" and the leaf "old.bin".
    const std::string::size_type slash = path.rfind('/');
    const FileDescriptor folder(::open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return ask(folder.get(), path.substr(slash + 1), static_cast<uint64_t>(status.st_dev),
               static_cast<uint64_t>(status.st_ino));
}
} // namespace

std::unique_ptr<LoopPartition> makePartition(const TemporaryDirectory& tmp, std::string& whyNot)
{
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    return LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
}

struct stat statOf(const std::string& path)
{
    struct stat status = {};
    // A failed stat does not end the test here: the caller goes on with device 0 and inode 0.
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path << ": " << std::strerror(errno);
    return status;
}

bool heldNow(const std::string& path, const HeldFiles& held)
{
    return askAbout(path, [&](int folder, const std::string& leaf, uint64_t device, uint64_t inode)
                    { return held.holds(folder, leaf, device, inode, path); });
}

HeldFiles::Removal removedNow(const std::string& path)
{
    const HeldFiles held;
    return askAbout(path, [&](int folder, const std::string& leaf, uint64_t device, uint64_t inode)
                    { return held.removeFreeing(folder, leaf, device, inode, path); });
}

const char* said(HeldFiles::Removal removal)
{
    switch (removal)
    {
    case HeldFiles::Removal::FREED:
        return "freed";
    case HeldFiles::Removal::KEPT:
        return "kept";
    case HeldFiles::Removal::HELD:
        return "held";
    case HeldFiles::Removal::FAILED:
        return "failed";
    }
    return "?";
}

bool answered(PipedChild& child)
{
    std::future<bool> answer = std::async(std::launch::async, [&child] { return child.exchange(); });
    if (answer.wait_for(HANG_GUARD) != std::future_status::ready)
    {
        ADD_FAILURE() << "child " << child.pid() << " did not answer within " << HANG_GUARD.count()
                      << " s: killed";
        ::kill(child.pid(), SIGKILL);
        // The thread uses child by reference, so it must finish before this returns; the kill
        // comes first because it ends the exchange being waited for.
        answer.wait();
        return false;
    }
    return answer.get();
}

} // namespace orv::test
