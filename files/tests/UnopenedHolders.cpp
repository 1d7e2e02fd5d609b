/*
 * Keeps a target's old inode in use without a regular open, either by a child process or by a
 * mounted overlay. Each hold must be paired with a letGo before the next; hold returns an empty
 * string once the file is held, or the reason it cannot be.
 */
#include "files/tests/UnopenedHolders.h"

#include "files/tests/HeldFileChild.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::test
{

// Defined here, where PipedChild is complete, as the unique_ptr member needs to destroy it.
PathDescriptorHolder::PathDescriptorHolder() = default;

PathDescriptorHolder::~PathDescriptorHolder() = default;

std::string PathDescriptorHolder::hold(const std::string& target)
{
    m_pProcess = std::make_unique<PipedChild>(
        [target]
        {
            char byte = 0;
            // The answering byte is written only after the open succeeded, so a reply proves the
            // descriptor exists.
            if (::read(STDIN_FILENO, &byte, 1) != 1 || ::open(target.c_str(), O_PATH | O_CLOEXEC) < 0 ||
                ::write(STDOUT_FILENO, &byte, 1) != 1)
            {
                ::_exit(1);
            }
            // Blocks until end of input, which keeps the descriptor open; exit then releases it.
            while (::read(STDIN_FILENO, &byte, 1) > 0)
            {
            }
            ::_exit(0);
        });
    EXPECT_TRUE(m_pProcess->exchange()) << "the holder of an O_PATH descriptor of " << target << " ended";
    return std::string();
}

void PathDescriptorHolder::letGo()
{
    const int ended = m_pProcess->wait();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the holder failed, status " << ended;
    m_pProcess.reset();
}

LookedUpThroughOverlayHolder::LookedUpThroughOverlayHolder(const std::string& scratch)
    : m_Overlay(scratch + "/overlay"), m_Lower(scratch + "/lower")
{
    fs::create_directory(m_Overlay);
    fs::create_directory(m_Lower);
}

std::string LookedUpThroughOverlayHolder::hold(const std::string& target)
{
    const fs::path path(target);
    // With no upper layer the overlay is read-only, and such a mount needs two lower layers, hence
    // the empty second one.
    const std::string whyNot =
        mountAt("overlay", m_Overlay, "overlay", "lowerdir=" + path.parent_path().string() + ":" + m_Lower);
    if (!whyNot.empty())
    {
        return "no overlay to be had here (" + whyNot + ")";
    }
    const std::string merged = m_Overlay + "/" + path.filename().string();
    struct stat seen = {};
    EXPECT_EQ(0, ::stat(merged.c_str(), &seen)) << merged << ": " << std::strerror(errno);
    return std::string();
}

void LookedUpThroughOverlayHolder::letGo()
{
    unmount(m_Overlay);
}

} // namespace orv::test
