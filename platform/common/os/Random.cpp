/*
 * Draws each value straight from the kernel and keeps no state between calls, so init has nothing
 * to seed.
 */
#include "platform/common/os/Random.h"

#include "platform/common/errors/AssertFatal.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/random.h>

namespace orv::common::system::os::random
{

void init(uint32_t) {}

uint32_t next()
{
    uint32_t value = 0;
    auto* p = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value)
    {
        // A call may deliver fewer bytes than asked: after 3 of 4, the next asks for 1 at offset
        // 3.
        const ssize_t got = getrandom(p + filled, sizeof value - filled, 0);
        if (got < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            errors::assertFatalExit(std::string("random source failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return value;
}

} // namespace orv::common::system::os::random
