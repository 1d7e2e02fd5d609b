/*
 * Puts files and folders on disk for the test builders, and starts external programs for them.
 * Writing a file first creates its parent folders, then replaces whatever file is there, so
 * callers need no preparation. No state is kept between calls, and a failed step ends in an
 * exception instead of a return code.
 */
#include "metainfo/testsupport/TestFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orv::velmora::system::swdownload::metainfo::test
{

void TestFiles::makeFolders(const std::string& path)
{
    // The search starts at index 1 so that a leading slash is not taken as a folder of its own:
    // "/a/b" gives "/a", then "/a/b" once no slash is left.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1))
    {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        {
            throw std::runtime_error("cannot create folder " + folder);
        }
        if (end == std::string::npos)
        {
            return;
        }
    }
}

void TestFiles::write(const std::string& path, const std::string& content, mode_t mode)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
    {
        makeFolders(path.substr(0, slash));
    }
    // Removing the old entry first lets O_EXCL create a new file, so content is not written
    // through an existing link.
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    bool written = fd >= 0;
    for (size_t done = 0; written && done < content.size();)
    {
        // write() may take fewer bytes than asked, so the loop goes on from what is done.
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        written = count > 0;
        done += written ? static_cast<size_t>(count) : 0;
    }
    // The umask can clear bits of the mode given to open(), so the exact mode is set again here.
    if (fd >= 0 && (close(fd) != 0 || fchmodat(AT_FDCWD, path.c_str(), mode, 0) != 0))
    {
        written = false;
    }
    if (!written)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string TestFiles::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void TestFiles::run(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
    {
        argv.push_back(word.data());
    }
    // posix_spawnp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        throw std::runtime_error(program + " failed");
    }
}

} // namespace orv::velmora::system::swdownload::metainfo::test
