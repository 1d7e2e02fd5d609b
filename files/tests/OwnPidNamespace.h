#ifndef KARVEX_FILES_TESTS_OWNPIDNAMESPACE_H
#define KARVEX_FILES_TESTS_OWNPIDNAMESPACE_H

#include <functional>
#include <string>

namespace orv::test
{

/**
 * Runs body in a process that is the first of a PID namespace of its own, as a service in a
 * container runs: in a mount namespace of its own too, with a proc of that PID namespace mounted at
 * /proc where ownProc says (else /proc is still the machine's, whose ids are not its own). Its
 * mounts are its own; the files it changes are the test's. The process's test failures fail the
 * test. result is what body returns (0 to 99), -1 where the process failed. False, with body not
 * run, where the kernel grants this process no such namespaces: the caller skips then.
 */
bool runInPidNamespaceOfItsOwn(const std::function<int()>& body, int& result, bool ownProc = true);

/**
 * Runs body as runInPidNamespaceOfItsOwn does, but in the machine's PID namespace, in a mount
 * namespace of its own with a proc of its own mounted at /proc with procOptions ("hidepid=invisible"):
 * it sees the machine's processes as such a /proc shows them.
 */
bool runWithProcOfItsOwn(const std::string& procOptions, const std::function<int()>& body, int& result);

} // namespace orv::test

#endif
