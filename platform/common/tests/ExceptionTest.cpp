/*
 * Checks that an exception held through a BaseException reference keeps its concrete type and
 * message when raised or cloned, and that copies of one exception share its cause. A helper raises
 * the object and compares what arrives with the source, and a table runs it over the exception
 * classes. The remaining tests cover the order of handlers, the reference count of a shared cause
 * and catching as std::exception.
 */
#include "platform/common/errors/ConnectException.h"
#include "platform/common/errors/FatalError.h"
#include "platform/common/errors/IllFormedException.h"
#include "platform/common/errors/IllegalStateException.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/errors/NullPointerException.h"
#include "platform/common/errors/SystemException.h"
#include "platform/common/errors/TimeoutException.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <typeinfo>

using namespace orv::common::errors;
using orv::common::ini::IllFormedException;

namespace
{
// Raises through a base reference; returns whether a handler of exactly type E caught it.
template <class E> bool caughtAs(const BaseException& base)
{
    try
    {
        base.raise();
    }
    catch (const E& e)
    {
        // A handler for E also takes classes derived from E, so the dynamic types are compared
        // too: a raise that threw a sliced base object would give false here.
        return typeid(e) == typeid(base) && std::string(e.what()) == base.what();
    }
    catch (...)
    {
    }
    // Reached only after another handler swallowed the exception or when raise returned, so both
    // count as not caught.
    return false;
}
} // namespace

TEST(ExceptionTest, RaiseThrowsTheConcreteTypeAndCloneKeepsTypeAndText)
{
    struct Case
    {
        std::unique_ptr<BaseException> pException;
        std::function<bool(const BaseException&)> catches;
    };
    Case cases[] = {
        {std::make_unique<InvalidArgumentException>("Key k already exists."),
         caughtAs<InvalidArgumentException>},
        {std::make_unique<IllegalStateException>("Queue empty despite read ready!"),
         caughtAs<IllegalStateException>},
        {std::make_unique<FatalError>("i != end()"), caughtAs<FatalError>},
        {std::make_unique<NullPointerException>("Corrupt state-machine"), caughtAs<NullPointerException>},
        {std::make_unique<ConnectException>("InitReq failed"), caughtAs<ConnectException>},
        {std::make_unique<SystemException>("socket failed"), caughtAs<SystemException>},
        {std::make_unique<IllFormedException>("Syntax error in line: 3"), caughtAs<IllFormedException>},
        {std::make_unique<TimeoutException>("timeout"), caughtAs<TimeoutException>},
    };
    for (const Case& c : cases)
    {
        const BaseException& base = *c.pException;
        EXPECT_TRUE(c.catches(base)) << base.what();
        // Fails for a row whose class derives from InvalidArgumentException: the handler would
        // take it and the dynamic types would agree, yet the type is another. The
        // InvalidArgumentException row passes through the second operand.
        EXPECT_FALSE(caughtAs<InvalidArgumentException>(base) &&
                     typeid(base) != typeid(InvalidArgumentException));
        // clone hands over a raw pointer that the caller owns.
        std::unique_ptr<BaseException> pClone(base.clone());
        EXPECT_EQ(typeid(base), typeid(*pClone));
        EXPECT_STREQ(base.what(), pClone->what());
        pClone.reset();
        EXPECT_FALSE(std::string(base.what()).empty()); // the source survives its clone
    }
}

TEST(ExceptionTest, IllegalStateRaisedThroughBaseIsNotAnInvalidArgument)
{
    IllegalStateException source("A MessageQueue MUST NOT be parent!");
    const BaseException& base = source;
    // The InvalidArgumentException handler stands first because handlers are tried in order; it
    // would take the exception if the two types were related that way.
    try
    {
        base.raise();
        FAIL() << "raise returned";
    }
    catch (const InvalidArgumentException&)
    {
        FAIL() << "wrong handler";
    }
    catch (const IllegalStateException& e)
    {
        EXPECT_STREQ("A MessageQueue MUST NOT be parent!", e.what());
    }
}

TEST(ExceptionTest, CopiesShareTheCauseAndItDiesOnce)
{
    FatalError cause("inner");
    auto pOuter = std::make_unique<SystemException>("outer", &cause);
    ASSERT_EQ(1u, pOuter->getCauses().size());
    const auto pSharedCause = pOuter->getCauses().front();
    // One count is held by pOuter's list and one by pSharedCause; the local object cause is not
    // counted.
    EXPECT_EQ(2, pSharedCause.getCount());
    {
        SystemException copy(*pOuter);
        EXPECT_EQ(3, pSharedCause.getCount());
        // The same address shows that the copy refers to the one cause and did not clone it, which
        // is why the count rose from 2 to 3.
        EXPECT_EQ(pSharedCause.get(), copy.getCauses().front().get());
    }
    EXPECT_EQ(2, pSharedCause.getCount());
    pOuter.reset();
    // The handle alone now keeps the cause alive, so its text can still be read after the outer
    // exception is gone.
    EXPECT_EQ(1, pSharedCause.getCount());
    EXPECT_STREQ("inner", pSharedCause->what());
}

TEST(ExceptionTest, CaughtAsStdExceptionGivesTheMessage)
{
    try
    {
        throw ConnectException("Invalid protocol: foo://bar");
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ("Invalid protocol: foo://bar", e.what());
    }
}
