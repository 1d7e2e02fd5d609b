/*
 * Stores an error text in the exception itself for what() to return.
 */
#include "files/slist/MalformedException.h"

#include <utility>

namespace orv::velmora::system::fenu::data
{

MalformedException::MalformedException(std::string message) : m_Message(std::move(message)) {}

MalformedException::~MalformedException() = default;

const char* MalformedException::what() const noexcept
{
    // The pointer is into m_Message, so it must not outlive this exception object.
    return m_Message.c_str();
}

} // namespace orv::velmora::system::fenu::data
