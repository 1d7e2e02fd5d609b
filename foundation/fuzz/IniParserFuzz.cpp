// Feeds arbitrary bytes to the ini parser in both model flavours. Whatever parses must write
// back without refusal, and writing what was read back again must give the same bytes.
#include "foundation/ini/IniFile.h"
#include "foundation/ini/IniLineParser.h"
#include "foundation/ini/IniMap.h"
#include "foundation/ini/IniSyntax.h"
#include "foundation/ini/IniWriter.h"
#include "platform/common/errors/BaseException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

using orv::common::ini::IniFile;
using orv::common::ini::IniLineParser;
using orv::common::ini::IniMap;
using orv::common::ini::IniSyntax;
using orv::common::ini::IniWriter;

namespace
{
std::string scratchPath()
{
    // tmpfs where there is one: the round trip syncs every file it writes.
    const char* directory = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(directory) + "/karvex-ini-fuzz-" + std::to_string(getpid()) + ".ini";
}

std::string writeAndReadBytes(const IniFile& model, const std::string& path)
{
    IniWriter writer(path, IniSyntax());
    model.write(writer);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniLineParser parser{IniSyntax()};

    IniMap map("", false);
    std::istringstream mapInput(text);
    try
    {
        parser.parse(mapInput, map);
    }
    catch (const orv::common::errors::BaseException&)
    {
    }

    IniFile model("", (size % 2) == 0);
    std::istringstream fileInput(text);
    try
    {
        parser.parse(fileInput, model);
    }
    catch (const orv::common::errors::BaseException&)
    {
        return 0;
    }

    static const std::string path = scratchPath();
    const std::string first = writeAndReadBytes(model, path);
    IniFile reread(path, model.isCaseSensitive());
    const std::string second = writeAndReadBytes(reread, path);
    unlink(path.c_str());
    if (first != second)
    {
        std::abort();
    }
    return 0;
}
