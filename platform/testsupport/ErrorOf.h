#ifndef KARVEX_PLATFORM_TESTSUPPORT_ERROROF_H
#define KARVEX_PLATFORM_TESTSUPPORT_ERROROF_H

#include <functional>
#include <string>

namespace orv::test
{

/**
 * Runs call and returns the text of the std::exception it threw, or "" when it returned: one
 * assertion then pins both that a call failed and why. Anything else thrown passes through.
 */
std::string errorOf(const std::function<void()>& call);

} // namespace orv::test

#endif
