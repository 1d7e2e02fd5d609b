#include "platform/testsupport/TemporaryFileSystem.h"

#include "platform/testsupport/PrivateMounts.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace orv::test
{

TemporaryFileSystem::TemporaryFileSystem()
{
    if (::geteuid() != 0 || !mountNamespaceOfItsOwn().empty() ||
        ::mount("karvex-test", getPath().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0)
    {
        return;
    }
    m_Mounted = true;
    // A copy marks what it stages with a user attribute, as the unit's ext4 keeps them; a kernel
    // before 6.6 keeps none on a tmpfs.
    const char* const probe = "user.karvex.probe";
    if (::setxattr(getPath().c_str(), probe, "1", 1, 0) != 0 || ::removexattr(getPath().c_str(), probe) != 0)
    {
        EXPECT_EQ(0, ::umount2(getPath().c_str(), MNT_DETACH)) << getPath() << ": " << std::strerror(errno);
        m_Mounted = false;
    }
}

TemporaryFileSystem::~TemporaryFileSystem()
{
    // Detached even where a file on it is still open, so the folder can go.
    if (m_Mounted)
    {
        EXPECT_EQ(0, ::umount2(getPath().c_str(), MNT_DETACH)) << getPath() << ": " << std::strerror(errno);
    }
}

} // namespace orv::test
