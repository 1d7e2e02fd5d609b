#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo::test
{

/// Plain file writing for the builders, without test-framework dependencies so that stand-in
/// programs can build media too. Every failure throws std::runtime_error naming the path.
struct TestFiles
{
    /// Creates the folder and its missing parents.
    static void makeFolders(const std::string& path);
    /// Writes the bytes (creating missing parent folders), replacing a file there.
    static void write(const std::string& path, const std::string& content, mode_t mode = 0644);
    /// The whole content of a file.
    static std::string read(const std::string& path);
    /// Runs a program with its arguments (no shell); throws unless it exits with 0.
    static void run(const std::string& program, const std::vector<std::string>& arguments);
};

} // namespace orv::velmora::system::swdownload::metainfo::test
