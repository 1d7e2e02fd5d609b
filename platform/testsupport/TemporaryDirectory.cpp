#include "platform/testsupport/TemporaryDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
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
} // namespace

TemporaryDirectory::TemporaryDirectory() : TemporaryDirectory(temporaryBase()) {}

TemporaryDirectory::TemporaryDirectory(const std::string& parent)
{
    const std::string pattern = parent + "/karvex-XXXXXX";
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
    std::filesystem::remove_all(m_Path, ignored);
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
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace orv::test
