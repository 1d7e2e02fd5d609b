/*
 * Writes each record as a line to the standard error stream, by direct write calls without a
 * stream buffer.
 */
#include "platform/common/logging/StderrLogBackEnd.h"

#include <cerrno>
#include <unistd.h>

namespace orv::common::logging
{

void StderrLogBackEnd::writeText(const std::string& text)
{
    writeLine(text);
}

void StderrLogBackEnd::writeLine(const std::string& text)
{
    // One write per line keeps lines of different threads whole.
    std::string line = text;
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0)
    {
        const ssize_t written = ::write(STDERR_FILENO, p, left);
        // A signal came before any byte was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return;
        }
        // After a partial write of 50 of 80 bytes, the loop goes on with the last 30.
        p += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace orv::common::logging
