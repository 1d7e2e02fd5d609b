#ifndef KARVEX_PLATFORM_TESTSUPPORT_PRIVATEMOUNTS_H
#define KARVEX_PLATFORM_TESTSUPPORT_PRIVATEMOUNTS_H

#include <cstdint>
#include <functional>
#include <string>

namespace orv::test
{

/**
 * Runs body in a child process with a user and mount namespace of its own, where it may mount
 * file systems (mountTmpfs) that no other process sees: a small file system that really fills,
 * a mount point that really cannot be removed. They go when the child ends. The child's test
 * failures (and an exception it lets out) fail the test. False, with body not run, where the
 * kernel grants no such namespace: the caller skips then. With asRoot, a test run by root keeps the
 * machine's user namespace (and root's rights over every other namespace) and takes a mount
 * namespace alone; run by another user it gets no namespace.
 */
bool runWithPrivateMounts(const std::function<void()>& body, bool asRoot = false);

/**
 * Puts the calling thread in a mount namespace of the process's own, made once by the first thread
 * that calls it (a test's main thread), with nothing shared back to the machine's: what a test mounts
 * there goes with the process however it ends, and no other program sees it. The threads and child
 * processes that thread starts from then on are in it too. Empty, or why not (not root, namespaces
 * refused).
 */
std::string mountNamespaceOfItsOwn();

/// Mounts an empty tmpfs of bytes (whole pages) at folder, with room for at most inodes files,
/// folders and second names where inodes is not 0; only inside runWithPrivateMounts.
void mountTmpfs(const std::string& folder, uint64_t bytes, uint64_t inodes = 0);

} // namespace orv::test

#endif
