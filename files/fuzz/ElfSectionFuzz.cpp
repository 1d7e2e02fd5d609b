// Reads the version sections of arbitrary bytes written as a file. Whatever the file says
// about its sections, the read may refuse it but must never crash or read out of bounds.
#include "files/FileSystem.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const orv::test::TemporaryDirectory dir;
    static const std::string path = dir.file("program");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    namespace utils = orv::velmora::system::swdownload::utils;
    try
    {
        const std::string version = utils::readVersionSection(path);
        const std::string build = utils::readJVersionSection(path);
        if (version.size() > size || build.size() > size)
        {
            __builtin_trap(); // more bytes than the file has
        }
    }
    catch (const std::runtime_error&)
    {
        // A file the ELF library refuses is a valid outcome.
    }
    return 0;
}
