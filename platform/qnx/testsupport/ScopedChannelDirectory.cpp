/*
 * Makes a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and points
 * the channel directory's environment variable into it. The variable belongs to the whole process,
 * so nested objects must end in reverse order of creation to bring the right value back.
 */
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"

#include "platform/qnx/ChannelDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace orv::qnx::testsupport
{

ScopedChannelDirectory::ScopedChannelDirectory()
{
    const char* base = std::getenv("TMPDIR");
    const std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/karvex-ipc-XXXXXX";
    // mkdtemp rewrites the Xs in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
    {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_Base = buffer.data();
    // Not created here: the first server creates it, as on the unit.
    m_Path = m_Base + "/ipc";
    const char* previous = std::getenv(ChannelDirectory::ENVIRONMENT_VARIABLE);
    // Kept apart from the text so that a variable set to "" is not unset at the end.
    m_HadPrevious = previous != nullptr;
    m_Previous = previous != nullptr ? previous : "";
    ::setenv(ChannelDirectory::ENVIRONMENT_VARIABLE, m_Path.c_str(), 1);
}

ScopedChannelDirectory::~ScopedChannelDirectory()
{
    if (m_HadPrevious)
    {
        ::setenv(ChannelDirectory::ENVIRONMENT_VARIABLE, m_Previous.c_str(), 1);
    }
    else
    {
        ::unsetenv(ChannelDirectory::ENVIRONMENT_VARIABLE);
    }
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_Base, ignored);
}

} // namespace orv::qnx::testsupport
