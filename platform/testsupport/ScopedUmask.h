#ifndef KARVEX_PLATFORM_TESTSUPPORT_SCOPEDUMASK_H
#define KARVEX_PLATFORM_TESTSUPPORT_SCOPEDUMASK_H

#include <sys/types.h>

namespace orv::test
{

/// A umask for a scope, the old one back at its end: the modes of what the service writes must
/// not depend on it. The umask is the process's: only for tests that make no files elsewhere meanwhile.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    const mode_t m_Old;
};

} // namespace orv::test

#endif
