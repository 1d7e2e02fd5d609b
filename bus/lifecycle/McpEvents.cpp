#include "bus/lifecycle/McpEvents.h"

#include <cstdlib>

namespace orv::system::mcp::client::Mcp
{

uint32_t parseNumber(const char* pText)
{
    // Like atoi, without its undefined overflow: out-of-range texts wrap to 32 bits.
    return static_cast<uint32_t>(static_cast<unsigned long long>(std::strtoll(pText, nullptr, 10)));
}

} // namespace orv::system::mcp::client::Mcp
