/*
 * umask() returns the mask it replaces, which the destructor puts back.
 */
#include "platform/testsupport/ScopedUmask.h"

#include <sys/stat.h>

namespace orv::test
{

ScopedUmask::ScopedUmask(mode_t mask) : m_Old(::umask(mask)) {}

ScopedUmask::~ScopedUmask()
{
    ::umask(m_Old);
}

} // namespace orv::test
