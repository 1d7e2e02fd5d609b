#ifndef KARVEX_FILES_TESTS_OWNPIDNAMESPACE_H
#define KARVEX_FILES_TESTS_OWNPIDNAMESPACE_H

#include <functional>
#include <optional>

namespace orv::test
{

/**
 * Runs body in a process that is the first of a PID namespace of its own, as a service in a
 * container runs: in a mount namespace of its own too, with a proc of that PID namespace mounted at
 * /proc where ownProc says (else /proc is still the machine's, whose ids are not its own). Its
 * mounts and the files it changes outside /proc are the test's. The process's test failures fail
 * the test. What body returns (0 to 99), or std::nullopt where the kernel grants no such
 * namespaces to this process (the caller skips then) or the process failed.
 */
std::optional<int> runInPidNamespaceOfItsOwn(const std::function<int()>& body, bool ownProc = true);

} // namespace orv::test

#endif
