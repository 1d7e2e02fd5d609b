/*
 * Recognises and creates the mark file that tells a unit root from a host's own root. Writing
 * checks for a valid mark first, so a second write to a marked root changes nothing. The check
 * answers false when it cannot open or read the file, whereas writing throws. The refusal text is
 * built on its own, so a caller can print it and exit or have it thrown.
 */
#include "sim/unitroot/UnitRootMark.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::sim::unitroot
{

const char* const UnitRootMark::FILE_NAME = ".karvex-unit-root";

namespace
{
// The whole content of the mark: a file of that name with other content is no mark. Constant, as
// the check runs before the program's other static objects are made.
constexpr char TEXT[] = "a simulated unit's root file system, made by karvex-unitroot\n";
// Leaves out the terminating zero, which is neither written nor compared.
constexpr size_t TEXT_SIZE = sizeof TEXT - 1;

std::string markPath(const std::string& root)
{
    // Avoids a doubled slash: "/" gives "/.karvex-unit-root", "/a" gives "/a/.karvex-unit-root".
    return (root.empty() || root.back() != '/' ? root + "/" : root) + UnitRootMark::FILE_NAME;
}
} // namespace

void UnitRootMark::write(const std::string& root)
{
    if (isMarked(root))
    {
        return;
    }
    const std::string path = markPath(root);
    // Never through a link: the mark is written into the root itself.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0)
    {
        throw std::runtime_error("unit root: cannot create the mark " + path);
    }
    const bool written = ::write(fd, TEXT, TEXT_SIZE) == static_cast<ssize_t>(TEXT_SIZE);
    ::close(fd);
    if (!written)
    {
        ::unlink(path.c_str());
        throw std::runtime_error("unit root: cannot write the mark " + path);
    }
}

bool UnitRootMark::isMarked(const std::string& root)
{
    // Without O_NONBLOCK, opening a FIFO of that name would wait for a writer.
    const int fd = ::open(markPath(root).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    struct stat status = {};
    // One byte longer than the text, so a file that grew after the size check reads as too long
    // and is no mark.
    char content[TEXT_SIZE + 1] = {};
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size == static_cast<off_t>(TEXT_SIZE))
    {
        do
        {
            got = ::read(fd, content, sizeof content);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    return got == static_cast<ssize_t>(TEXT_SIZE) && std::memcmp(content, TEXT, TEXT_SIZE) == 0;
}

std::string UnitRootMark::refusal(const std::string& what)
{
    return what + " runs only inside a unit root (\"/" + FILE_NAME +
           "\" is missing here), where \"/orv\", \"/media\" and \"/tmp\" are a throw-away tree of its own; "
           "here they would be this machine's. Nothing was touched. Run the simulated unit with karvex-sim, "
           "and its tests through ctest (ctest --test-dir BUILD -R NAME), which starts each in a fresh unit "
           "root (karvex-unitroot --fresh)";
}

void UnitRootMark::requireInside(const std::string& what)
{
    if (!isInside())
    {
        throw std::runtime_error(refusal(what));
    }
}

} // namespace orv::sim::unitroot
