#ifndef PLATFORM_TESTSUPPORT_TEMPORARYFILESYSTEM_H
#define PLATFORM_TESTSUPPORT_TEMPORARYFILESYSTEM_H

#include "platform/testsupport/TemporaryDirectory.h"

namespace orv::test
{

/**
 * A TemporaryDirectory that is a tmpfs of the test's own, mounted in the process's own mount
 * namespace (mountNamespaceOfItsOwn), for a test whose copy may remove an old file for room: no
 * other program opens or binds a file of it, as one may any file of the machine's file systems.
 * Where the machine gives no such tmpfs (not root, mounts refused, no user attributes on
 * a tmpfs), the folder is a plain one, as a TemporaryDirectory's.
 */
class TemporaryFileSystem : public TemporaryDirectory
{
public:
    TemporaryFileSystem();
    ~TemporaryFileSystem();
    TemporaryFileSystem(const TemporaryFileSystem&) = delete;
    TemporaryFileSystem& operator=(const TemporaryFileSystem&) = delete;

private:
    bool m_Mounted = false;
};

} // namespace orv::test

#endif
