#ifndef KARVEX_FILES_TESTS_COMMITCUT_H
#define KARVEX_FILES_TESTS_COMMITCUT_H

#include <functional>
#include <string>

namespace orv::test
{

/// Whether this test program carries the kill points that cut a commit short.
bool commitsCanBeCut();

/**
 * Runs work in a child process that ends at once (SIGKILL, as a reset ends the service) right
 * after the hit-th target a commit put in place; true when it ended there. The test program
 * must carry the kill points (commitsCanBeCut).
 */
bool cutInCommit(int hit, const std::function<void()>& work);

/// The same at the hit-th time work reaches the kill point point.
bool cutAt(const std::string& point, int hit, const std::function<void()>& work);

/// Marks path immutable (or takes the mark away); false where the file system or the process's
/// rights do not allow it.
bool setImmutable(const std::string& path, bool immutable);

} // namespace orv::test

#endif
