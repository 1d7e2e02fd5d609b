/*
 * Runs a call and turns a std::exception into its message, caught by reference so that the derived
 * type's what() answers.
 */
#include "platform/testsupport/ErrorOf.h"

#include <exception>

namespace orv::test
{

std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace orv::test
