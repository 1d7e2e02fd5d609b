/*
 * Gives a test a directory of its own that lives as long as the object: the constructor creates
 * it, write() and file() build paths below it, and the destructor removes it with its contents.
 * read() is independent of the directory and takes a full path, such as the one write() returns.
 */
#include "foundation/tests/TemporaryDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace orv::test
{

TemporaryDirectory::TemporaryDirectory()
{
    // An empty TMPDIR counts as unset; both lead to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/karvex-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the pattern.
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
    {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_Path = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The overload with an error code reports failures there instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
}

std::string TemporaryDirectory::file(const std::string& name) const
{
    return m_Path + "/" + name;
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& content) const
{
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
    {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string TemporaryDirectory::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        // A marker instead of an empty string, so that a file that cannot be opened differs from
        // an empty one.
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace orv::test
