/*
 * Checks, splits and rewrites names as text, and asks the file system only whether a folder exists
 * and how large a file is. Splitting first runs the check that a name stays in its folder, so one
 * that would leave it yields no steps. The functions that rewrite a path change the caller's
 * string in place.
 */
#include "files/PathUtils.h"

#include "files/LinkFreePath.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/utils/FileUtils.h"
#include "state/api/ServicePaths.h"

#include <sys/stat.h>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
bool endsWith(const std::string& name, const std::string& suffix)
{
    // The size test must come first: for a name shorter than the suffix the subtraction would
    // wrap, and compare would throw.
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

bool staysInFolder(const std::string& name)
{
    if (name.find('\0') != std::string::npos)
    {
        return false;
    }
    std::string::size_type start = 0;
    while (start <= name.size())
    {
        std::string::size_type end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
        {
            end = name.size();
        }
        // The whole step is compared, so "a/..b" passes while "a/../b" and "a\..\b" do not.
        if (name.compare(start, end - start, "..") == 0)
        {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void dropDotSteps(std::string& path)
{
    std::string kept;
    std::string::size_type start = 0;
    for (std::string::size_type end = path.find('/'); end != std::string::npos; end = path.find('/', start))
    {
        // Only a step of exactly one "." is skipped, with its "/"; empty steps are kept, so
        // "a/.//b" becomes "a//b".
        if (end != start + 1 || path[start] != '.')
        {
            kept.append(path, start, end + 1 - start);
        }
        start = end + 1;
    }
    kept.append(path, start, std::string::npos);
    path = kept;
}

bool splitStepsInFolder(const std::string& name, std::vector<std::string>& steps)
{
    // Checked before the first push, so a refusal adds nothing. A backslash separates steps in
    // this check but not in the split below: "a\b/c" gives "a\b" and "c".
    if (!staysInFolder(name))
    {
        return false;
    }
    std::string::size_type start = 0;
    while (start <= name.size())
    {
        std::string::size_type end = name.find('/', start);
        if (end == std::string::npos)
        {
            end = name.size();
        }
        if (end > start && name.compare(start, end - start, ".") != 0)
        {
            steps.push_back(name.substr(start, end - start));
        }
        start = end + 1;
    }
    return true;
}

bool isTarGzFile(const std::string& name)
{
    return endsWith(name, ".tar.gz");
}

bool isTarFile(const std::string& name)
{
    return endsWith(name, ".tar");
}

void toInternalPath(std::string& path)
{
    const std::string prefix = api::getInternalPathPrefix();
    if (!prefix.empty())
    {
        // A path shorter than the prefix compares unequal, so it gets the prefix too.
        if (path.compare(0, prefix.size(), prefix) != 0)
        {
            path = prefix + path;
        }
    }
    else if (path.empty() || path[0] != '/')
    {
        path.insert(0, "/");
    }
}

bool directoryExists(const std::string& path)
{
    return orv::common::utils::isDirectory(path);
}

int64_t getFileSize(const std::string& path)
{
    // Asked of files on a medium: a pipe or a device there must not block or be read, and a
    // link there must not tell the size of a file of the unit.
    const orv::common::os::FileDescriptor file(LinkFreePath::openForReading(path));
    struct stat status = {};
    // The size comes from the opened descriptor, so the path is not looked up again. An empty file
    // also gives 0, the same as a failure.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
    {
        return 0;
    }
    return static_cast<int64_t>(status.st_size);
}

} // namespace orv::velmora::system::swdownload::utils
