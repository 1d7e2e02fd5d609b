#ifndef ORV_COMMON_ERRORS_ASSERTFATAL_H
#define ORV_COMMON_ERRORS_ASSERTFATAL_H

#include <string>

namespace orv::common::errors
{

/// Prints "*** ASSERT_FATAL ***" and the message, each on a line of its own, on the
/// standard output and ends the process (abort, so a core is kept).
[[noreturn]] void assertFatalExit(const std::string& message);
/// The same for a failed assertion, naming the expression, where and in which function.
[[noreturn]] void assertFatalExit(const char* expression, const char* file, int line, const char* function);

} // namespace orv::common::errors

/// Consistency assertion, active in every build: a false expression ends the process.
#define ORV_ASSERT(expression)                                                                               \
    ((expression) ? static_cast<void>(0)                                                                     \
                  : ::orv::common::errors::assertFatalExit(#expression, __FILE__, __LINE__, __func__))

#endif
