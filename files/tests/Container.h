#ifndef KARVEX_FILES_TESTS_CONTAINER_H
#define KARVEX_FILES_TESTS_CONTAINER_H

#include "files/tests/HeldFileChild.h"

#include <memory>
#include <string>

namespace orv::test
{

/**
 * A container as common runtimes make one: an overlay of a lower and an upper folder mounted in the
 * calling thread's mount namespace (the service's), and a process in a mount and a PID namespace of
 * its own that makes the overlay its root (pivot_root, the old root detached) and holds a file of it
 * open, or mapped (as a program running from it maps its file), until the container ends. The process
 * ends with the test's; the overlay is unmounted when the container ends.
 */
class Container
{
public:
    /// Where its layers lie; the work folder is on the upper folder's file system.
    struct Layers
    {
        std::string m_Lower;
        std::string m_Upper;
        std::string m_Work;
    };

    /// Layers mounted at root (an empty folder), a process started in it that holds held (its path
    /// inside the container: "/held.bin") open, or only mapped; nullptr, with whyNot, where the
    /// machine gives none (no overlayfs, no namespaces), the test failed where the process did.
    static std::unique_ptr<Container> start(const Layers& layers, const std::string& root,
                                            const std::string& held, bool mapped, std::string& whyNot);
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

private:
    Container(std::string root, std::unique_ptr<PipedChild> pProcess);

    std::string m_Root;
    std::unique_ptr<PipedChild> m_pProcess;
};

} // namespace orv::test

#endif
