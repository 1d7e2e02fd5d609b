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

/// The same at the hit-th time work reaches the kill point point. False also where work never
/// reaches it (a point this build does not have): the child then ends of itself.
bool cutAt(const std::string& point, int hit, const std::function<void()>& work);

/**
 * The same, as the power going at that point finds the process: every descriptor it held (a lease,
 * a removed file it still had open) stays open while whileOpen runs, where it ended there, and
 * closes only after. A process that shares its descriptor table holds them, a child of this one
 * that outlives it.
 */
bool cutAt(const std::string& point, int hit, const std::function<void()>& work,
           const std::function<void()>& whileOpen);

/// Marks path immutable (or takes the mark away); false where the file system or the process's
/// rights do not allow it.
bool setImmutable(const std::string& path, bool immutable);

} // namespace orv::test

#endif
