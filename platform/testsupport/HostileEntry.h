#ifndef PLATFORM_TESTSUPPORT_HOSTILEENTRY_H
#define PLATFORM_TESTSUPPORT_HOSTILEENTRY_H

#include <string>
#include <vector>

namespace orv::test
{

/**
 * What a hostile medium puts where a reader expects a regular file: each kind must be refused
 * by the reader without blocking and without reaching past the medium.
 */
class HostileEntry
{
public:
    enum Kind
    {
        FIFO,         // a named pipe without writer: a plain read would block for good
        LINK_OUTSIDE, // a symbolic link to a file of the unit
        LINK_FOLDER,  // a symbolic link to a folder of the unit
        DEVICE_NODE,  // a character device (the null device), where this machine lets a test make one
        SOCKET,       // a bound Unix socket
    };

    /// Every kind, in the order above.
    static const std::vector<Kind>& all();
    static const char* name(Kind kind);

    /**
     * Puts an entry of kind at path (removing what stood there), its parent folders made as
     * needed; links point at outsideFile or outsideFolder. False when this machine cannot make
     * it (a device node without the right to make one): the caller skips that row.
     */
    static bool make(Kind kind, const std::string& path, const std::string& outsideFile,
                     const std::string& outsideFolder);
};

} // namespace orv::test

#endif
