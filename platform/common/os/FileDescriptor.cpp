/*
 * Closes the held descriptor on destruction; a negative value holds nothing.
 */
#include "platform/common/os/FileDescriptor.h"

#include <unistd.h>

namespace orv::common::os
{

FileDescriptor::~FileDescriptor()
{
    if (m_Fd >= 0)
    {
        ::close(m_Fd);
    }
}

} // namespace orv::common::os
