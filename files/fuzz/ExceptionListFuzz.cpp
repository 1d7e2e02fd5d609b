// Feeds any bytes to the exception-list parser: the list is a file on the unit that anyone
// with write access could have replaced. Nothing may crash; an accepted list must hold what
// the format allows and nothing else.
#include "files/slist/ExceptionListParser.h"
#include "files/slist/MalformedException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using orv::velmora::system::fenu::data::ExceptionListContent;
using orv::velmora::system::fenu::data::ExceptionListParser;
using orv::velmora::system::fenu::data::MalformedException;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ExceptionListContent content;
    try
    {
        content = ExceptionListParser::parse(text);
    }
    catch (const MalformedException& e)
    {
        if (std::string(e.what()).size() > 127)
        {
            std::abort();
        }
        return 0;
    }
    if (content.m_Signature.size() != 128 || content.m_PayloadSize >= size ||
        text.compare(content.m_PayloadSize, 11, "[Signature]") != 0)
    {
        std::abort();
    }
    for (const std::string& pelix : content.m_PelixStrings)
    {
        if (pelix.size() != 23)
        {
            std::abort();
        }
    }
    for (const auto& range : content.m_PelixRanges)
    {
        if (range.first.size() != 23 || range.second.size() != 23 ||
            range.first.compare(0, 7, range.second, 0, 7) != 0 ||
            (range.first + range.second).find('?') != std::string::npos)
        {
            std::abort();
        }
    }
    return 0;
}
