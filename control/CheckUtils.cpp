#include "control/CheckUtils.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
constexpr std::size_t MAX_HEX_BYTES = 128;
constexpr char HEX_DIGITS[] = "0123456789abcdef";
} // namespace

std::string quote(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string joinNames(const std::string& first, const std::string& second)
{
    return first == second ? first : first + ":" + second;
}

cryptolib::Sha1Handle hashLine(cryptolib::Sha1Handle state, bool& ok, const std::string& line)
{
    if (!ok)
    {
        return state;
    }
    try
    {
        static const uint8_t lineFeed = 0x0A;
        state = cryptolib::updateSha1(std::move(state), reinterpret_cast<const uint8_t*>(line.data()),
                                      line.size());
        return cryptolib::updateSha1(std::move(state), &lineFeed, 1);
    }
    catch (const std::runtime_error&)
    {
        ok = false;
        return cryptolib::Sha1Handle();
    }
}

orv::common::logging::ScopedLogger& logDownloadStarted(orv::common::logging::ScopedLogger& line)
{
    return line << ": download started - exiting check routine";
}

std::string toHex(const ByteBlock& block)
{
    std::string text;
    const std::size_t shown = block.length < MAX_HEX_BYTES ? block.length : MAX_HEX_BYTES;
    text.reserve(shown * 2 + 3);
    for (std::size_t i = 0; i < shown; ++i)
    {
        text += HEX_DIGITS[block.data[i] >> 4];
        text += HEX_DIGITS[block.data[i] & 0x0F];
    }
    if (block.length > MAX_HEX_BYTES)
    {
        text += "...";
    }
    return text;
}

orv::common::logging::ScopedLogger& appendHex(orv::common::logging::ScopedLogger& line,
                                              const ByteBlock& block)
{
    return line << toHex(block);
}

} // namespace orv::velmora::system::swdownload::utils
