/*
 * Reports a fatal condition on standard output and aborts; the assertion overload only builds the
 * text and passes it to the other.
 */
#include "platform/common/errors/AssertFatal.h"

#include <cstdio>
#include <cstdlib>

namespace orv::common::errors
{

void assertFatalExit(const std::string& message)
{
    std::fflush(stdout);
    std::fputs("*** ASSERT_FATAL ***\n", stdout);
    std::fputs(message.c_str(), stdout);
    std::fputs("\n", stdout);
    // Needed because abort need not flush stdio buffers, so the message could be lost.
    std::fflush(stdout);
    std::abort();
}

void assertFatalExit(const char* expression, const char* file, int line, const char* function)
{
    assertFatalExit(std::string("Assertion \"") + expression + "\" failed in " + function + " (" + file +
                    ":" + std::to_string(line) + ")");
}

} // namespace orv::common::errors
