#ifndef KARVEX_FILES_TESTS_LOGGEDCHILD_H
#define KARVEX_FILES_TESTS_LOGGEDCHILD_H

#include <functional>
#include <string>

namespace orv::test
{

/// Runs body in a forked child process that exits with the code body returns (3 where it cannot
/// hand its log back), and appends to log what body put in its own: whether the child ran, with its
/// wait status in status. Where it did not, the test fails with why.
bool runLoggedChild(const std::function<int(std::string& log)>& body, std::string& log, int& status);

} // namespace orv::test

#endif
