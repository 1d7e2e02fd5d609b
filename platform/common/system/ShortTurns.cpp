#include "platform/common/system/ShortTurns.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orv::common::system
{

namespace
{
// The kernel's scheduling attributes, first version (56 bytes); sched_runtime is a normal
// thread's turn.
struct KernelSchedAttributes
{
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
    uint32_t utilMin;
    uint32_t utilMax;
};

bool attributesOfCallingThread(KernelSchedAttributes& attributes)
{
    std::memset(&attributes, 0, sizeof attributes);
    return ::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
}
} // namespace

bool ShortTurns::ask(std::string& why)
{
    KernelSchedAttributes attributes;
    if (!attributesOfCallingThread(attributes))
    {
        why = std::string("sched_getattr: ") + std::strerror(errno);
        return false;
    }
    if (attributes.policy != SCHED_OTHER && attributes.policy != SCHED_BATCH)
    {
        why = "the thread runs under policy " + std::to_string(attributes.policy) + ", which keeps its own turns";
        return false;
    }
    // Policy, nice value and the reset-on-fork flag as they are; the utilization bounds are left
    // out (their flags are not set), so they stay too.
    attributes.size = sizeof attributes;
    attributes.runtime = TURN_NS;
    if (::syscall(SYS_sched_setattr, 0, &attributes, 0) != 0)
    {
        why = std::string("sched_setattr: ") + std::strerror(errno);
        return false;
    }
    return true;
}

uint64_t ShortTurns::turnOfCallingThread()
{
    KernelSchedAttributes attributes;
    return attributesOfCallingThread(attributes) ? attributes.runtime : 0;
}

} // namespace orv::common::system
