// Feeds random text to the reader of installed modules' information files. Nothing may crash,
// read outside the text or keep more than a bounded line; every file named must be one the
// text gave, at most 255 characters long, and every given hash value at most 64 bytes.
#include "control/ModuleInfoScan.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using orv::velmora::system::swdownload::utils::ModuleInfoScan;

namespace
{
struct CheckingHandler : ModuleInfoScan::Handler
{
    void onLongLine(std::size_t length, uint16_t) override
    {
        if (length < ModuleInfoScan::MAX_LINE)
        {
            std::abort();
        }
    }
    void onChecksumWithoutFile(uint16_t) override {}
    void onHashStep(const std::string& file, const std::vector<uint8_t>& given, const std::string&) override
    {
        check(file);
        if (given.size() > 64)
        {
            std::abort();
        }
    }
    void onElfStep(const std::string& file) override { check(file); }
    static void check(const std::string& file)
    {
        if (file.empty() || file.size() > ModuleInfoScan::MAX_FILE_NAME)
        {
            std::abort();
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // fmemopen refuses an empty buffer; an empty file reads no line at all.
    if (size == 0)
    {
        return 0;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fmemopen(const_cast<uint8_t*>(data), size, "r"),
                                                         &std::fclose);
    if (!file)
    {
        return 0;
    }
    CheckingHandler handler;
    const ModuleInfoScan::Result result = ModuleInfoScan::scan(file.get(), handler);
    if (result.signature.size() > 128)
    {
        std::abort();
    }
    return 0;
}
