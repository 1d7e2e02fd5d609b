#ifndef KARVEX_FILES_TESTS_CONTAINER_H
#define KARVEX_FILES_TESTS_CONTAINER_H

#include "files/tests/HeldFileChild.h"

#include <memory>
#include <string>

namespace orv::test
{

/**
 * A container as common runtimes make one: an overlay of lower layers and an upper one, and a
 * process in a mount and a PID namespace of its own that makes the overlay its root (pivot_root,
 * the old root detached) and holds a file of it, "/held.bin", open, or mapped (as a program running
 * from it maps its file), until the container ends. Its shape says where the overlay is mounted and
 * how it names its layers. The processes end with the test's; an overlay mounted in the calling
 * thread's mount namespace is unmounted when the container ends.
 *
 * Its first process is forked from the calling thread, which must outlive it, and closes every
 * descriptor it got but its pipes to the test; until it did, it holds what the thread's descriptor
 * table held as it was forked. A thread that starts containers beside the service's copies keeps a
 * table of its own, which never holds the copies' descriptors: a container, another program, never
 * holds what the service opened.
 */
class Container
{
public:
    /// Who mounts the overlay, and where.
    enum class Mounter
    {
        /// The calling thread's mount namespace (the service's), before the container starts.
        SERVICE,
        /// The container, as root, in its own mount namespace.
        CONTAINER,
        /// The container, in a user namespace of its own whose root is another user of the machine
        /// (a rootless one), in its own mount namespace.
        ROOTLESS_CONTAINER,
    };

    struct Shape
    {
        /// An empty folder of the test's where its layers are made: lower layers, an upper and a
        /// work folder.
        std::string m_LayersIn;
        /// Its lower layers; the file lies in the lowest.
        unsigned m_Lowers = 1;
        /// The layers named relative to the mounter's working folder, m_LayersIn, as runtimes name
        /// many layers whose full paths would not fit in a mount's options.
        bool m_RelativeNames = false;
        /// The file's data in a data-only lower layer below the others, named the old way
        /// ("lowerdir=A::B"), reached through a metacopy of it in the lowest.
        bool m_DataOnlyLayer = false;
        Mounter m_Mounter = Mounter::SERVICE;
        /// Its layers on a tmpfs that the container mounts at m_LayersIn in its own namespace: its
        /// pivot_root detaches that tmpfs with the old root. Mounted by the container.
        bool m_LayersOnItsOwnTmpfs = false;
        /// The file held by an inner container, started inside this one, whose lower layers lie on
        /// this one's root.
        bool m_Inner = false;
        /// Held only mapped, its descriptor closed; else open.
        bool m_Mapped = false;
    };

    /// A container of shape whose root is the overlay mounted at root (an empty folder), its process
    /// holding the file; nullptr, with whyNot, where the machine gives none (no overlayfs, no
    /// namespaces, a shape the kernel refuses); the test failed where the process did.
    static std::unique_ptr<Container> start(const Shape& shape, const std::string& root, std::string& whyNot);
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

private:
    Container(std::string root, std::unique_ptr<PipedChild> pProcess);

    std::string m_Root; // where it is mounted in the calling thread's namespace; empty: not there
    std::unique_ptr<PipedChild> m_pProcess;
};

} // namespace orv::test

#endif
