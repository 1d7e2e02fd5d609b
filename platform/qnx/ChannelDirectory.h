#ifndef ORV_QNX_CHANNELDIRECTORY_H
#define ORV_QNX_CHANNELDIRECTORY_H

#include <string>

namespace orv::qnx
{

/**
 * Where the sockets of named message channels live: one directory, taken from the
 * environment variable ORV_IPC_DIR, else DEFAULT_PATH. A process that serves a name
 * creates the directory (mode 0700) on first use; clients only look into it.
 */
class ChannelDirectory
{
public:
    static constexpr const char* ENVIRONMENT_VARIABLE = "ORV_IPC_DIR";
    static constexpr const char* DEFAULT_PATH = "/tmp/orv-ipc";

    static std::string getPath();
    /// The socket path of a name; throws std::invalid_argument for a name that is empty,
    /// holds a '/', is "." or "..", or makes the path too long for a socket address.
    static std::string socketPath(const std::string& name);
    /// Creates the directory (and missing parents) with mode 0700; an existing directory
    /// of ours is narrowed to 0700. Throws std::system_error.
    static void ensureExists();
};

} // namespace orv::qnx

#endif
