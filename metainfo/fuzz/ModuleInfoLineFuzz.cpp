// Feeds lines of module information files to the line and version parsers: the files come
// with installed modules. Nothing may crash, a parsed key and value lie inside the line, and
// parsing a parsed value as a version never reads past it.
#include "metainfo/ModuleInfoReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace orv::velmora::system::swdownload;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    char* key = nullptr;
    char* value = nullptr;
    if (metainfo::parseKeyValueLine(line.data(), &key, &value))
    {
        if (key < begin || key >= end || value < begin || value >= end || key + std::strlen(key) >= end ||
            value + std::strlen(value) >= end)
        {
            std::abort();
        }
        metainfo::parseVersionNumber(value);
    }
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    metainfo::parseVersionNumber(text.data());
    return 0;
}
