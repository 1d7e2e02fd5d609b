#include "platform/common/errors/AssertFatal.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using orv::common::errors::assertFatalExit;

TEST(AssertFatalDeathTest, PrintsTheMarkerAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text goes to the standard output, which a death test cannot match: the dying
    // child sends its standard output to stderr first.
    EXPECT_DEATH(
        {
            dup2(fileno(stderr), fileno(stdout));
            assertFatalExit("Out of memory");
        },
        "\\*\\*\\* ASSERT_FATAL \\*\\*\\*\nOut of memory\n");
    EXPECT_DEATH(
        {
            dup2(fileno(stderr), fileno(stdout));
            int* p = nullptr;
            ORV_ASSERT(p != nullptr);
        },
        "ASSERT_FATAL.*\nAssertion \"p != nullptr\" failed in TestBody");
}
