/*
 * Gives a test a folder of its own that goes when the object does, with helpers to write and read
 * files. The constructor has mkdtemp pick a unique name; file() and write() build on that path,
 * while writeAt() and read() take full paths. The destructor deletes the tree and, when that
 * fails, detaches mounts left inside and tries once more.
 */
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <vector>

namespace orv::test
{

namespace
{
std::string temporaryBase()
{
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

// The points of the calling thread's mounts at folder or below it, as its table writes them (octal
// escapes undone).
std::vector<std::string> mountsBelow(const std::string& folder)
{
    std::vector<std::string> points;
    // Read through thread-self, as a single thread can be in a mount namespace that differs from
    // the rest of the process.
    std::ifstream table("/proc/thread-self/mountinfo");
    for (std::string line; std::getline(table, line);)
    {
        std::istringstream fields(line);
        std::string id, parent, device, root, escaped;
        // The fifth field of a mountinfo line is the mount point; the rest of the line is not
        // needed.
        fields >> id >> parent >> device >> root >> escaped;
        std::string point;
        for (std::size_t at = 0; at < escaped.size(); ++at)
        {
            const auto octal = [&escaped](std::size_t digit)
            { return digit < escaped.size() && escaped[digit] >= '0' && escaped[digit] <= '7'; };
            if (escaped[at] == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3))
            {
                // A space is written as \040: 0 << 6 | 4 << 3 | 0 is 32. The loop's own step then
                // passes the last digit.
                point += static_cast<char>(((escaped[at + 1] - '0') << 6) | ((escaped[at + 2] - '0') << 3) |
                                           (escaped[at + 3] - '0'));
                at += 3;
            }
            else
            {
                point += escaped[at];
            }
        }
        // The slash check keeps out neighbours: for /tmp/a, /tmp/a/b matches and /tmp/ab does not.
        if (point.compare(0, folder.size(), folder) == 0 &&
            (point.size() == folder.size() || point[folder.size()] == '/'))
        {
            points.push_back(point);
        }
    }
    return points;
}
} // namespace

TemporaryDirectory::TemporaryDirectory() : TemporaryDirectory(temporaryBase()) {}

TemporaryDirectory::TemporaryDirectory(const std::string& parent)
{
    const std::string pattern = parent + "/karvex-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
    {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_Path = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    // With an error code given, remove_all reports failure as -1 instead of throwing out of a
    // destructor.
    if (std::filesystem::remove_all(m_Path, ignored) == static_cast<std::uintmax_t>(-1))
    {
        // What a test mounted below the folder (in a mount namespace of its own, say) and left
        // there: detached, the deepest first, then the folder goes too.
        std::vector<std::string> points = mountsBelow(m_Path);
        // A path sorts before the longer ones it begins, so descending order puts /a/b ahead of
        // /a.
        std::sort(points.rbegin(), points.rend());
        for (const std::string& point : points)
        {
            ::umount2(point.c_str(), MNT_DETACH);
        }
        std::filesystem::remove_all(m_Path, ignored);
    }
}

std::string TemporaryDirectory::file(const std::string& name) const
{
    return m_Path + "/" + name;
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& content) const
{
    const std::string path = file(name);
    writeAt(path, content);
    return path;
}

void TemporaryDirectory::writeAt(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closed before the check, so that an error in flushing the last bytes is seen too.
    out.close();
    if (!out)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string TemporaryDirectory::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        // Tells a file that cannot be opened from an empty one, which gives an empty string.
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace orv::test
