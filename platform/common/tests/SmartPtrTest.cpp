/*
 * Checks that SmartPtr copies share one count across an upcast and across threads, and that the
 * object is destroyed once, with the last of them.
 */
#include "platform/common/types/SmartPtr.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using orv::common::types::SmartPtr;

namespace
{
// Static, so the test that reads it resets it first. A plain int is enough because the last
// pointer is released on the test thread.
int s_Destroyed = 0;

struct Base
{
    // Deliberately not virtual: the pointer must delete through the type it was made as.
    ~Base() = default;
    int m_Value = 7;
};

struct Derived : Base
{
    // Runs only if the object is deleted as a Derived.
    ~Derived() { ++s_Destroyed; }
};
} // namespace

TEST(SmartPtrTest, UpcastCopiesShareOneCountAcrossThreads)
{
    s_Destroyed = 0;
    {
        SmartPtr<Derived> derived(new Derived);
        SmartPtr<Base> base(derived);
        EXPECT_EQ(2, base.getCount());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            // Captures base by value, so each thread works from its own pointer and contends only
            // for the shared count.
            threads.emplace_back(
                [base]
                {
                    for (int i = 0; i < 10000; ++i)
                    {
                        SmartPtr<Base> copy(base);
                        SmartPtr<Base> other;
                        other = copy;
                        EXPECT_EQ(7, other->m_Value);
                    }
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        // The threads' copies are gone after the joins; a lost count update would leave another
        // number than 2.
        EXPECT_EQ(2, derived.getCount());
        derived.reset();
        EXPECT_EQ(0, s_Destroyed);
        EXPECT_EQ(1, base.getCount());
    }
    EXPECT_EQ(1, s_Destroyed);
}

TEST(SmartPtrTest, EmptyPointer)
{
    SmartPtr<Base> empty;
    SmartPtr<Base> fromNull(static_cast<Base*>(nullptr));
    EXPECT_TRUE(empty.isNull());
    EXPECT_FALSE(fromNull);
    EXPECT_EQ(0, fromNull.getCount());
    SmartPtr<Base> copy(empty);
    EXPECT_TRUE(copy.isNull());
}
