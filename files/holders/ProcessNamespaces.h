#ifndef KARVEX_FILES_HOLDERS_PROCESSNAMESPACES_H
#define KARVEX_FILES_HOLDERS_PROCESSNAMESPACES_H

#include <string>

namespace orv::velmora::system::swdownload::utils
{

class MountNamespaces;

/**
 * The mount namespaces that the threads /proc shows are in, for a kernel that does not list the
 * namespaces themselves (or not to the service): each thread's namespace is listed once into the
 * namespaces (after the service's own). A namespace no thread is in is not seen; nor is one of a
 * process the service cannot see: false, with why, where /proc does not show every process of the
 * machine (the service runs in a PID namespace of its own, or /proc is mounted so that it lists
 * only some), where the kernel hides a thread's namespace from the service, or where a namespace
 * can be listed whole through none of its threads.
 */
class ProcessNamespaces
{
public:
    ProcessNamespaces() = delete;

    static bool read(MountNamespaces& spaces, std::string& failure);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
