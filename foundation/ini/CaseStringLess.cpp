#include "foundation/ini/CaseStringLess.h"

#include <algorithm>
#include <cstring>

namespace orv::common::ini
{

namespace
{
// Upper-case ASCII letters to lower case; every other byte stays. The same for every
// locale, and far cheaper than a library call per byte.
inline unsigned char fold(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte | 0x20) : byte;
}

// Compares as memcmp over lower-cased copies would, without making the copies: the maps
// of large files compare names many times.
int compareIgnoringCase(const std::string& left, const std::string& right)
{
    const size_t length = std::min(left.size(), right.size());
    const char* pLeft = left.data();
    const char* pRight = right.data();
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char l = fold(pLeft[i]);
        const unsigned char r = fold(pRight[i]);
        if (l != r)
        {
            return l < r ? -1 : 1;
        }
    }
    return 0;
}

int compareBytes(const std::string& left, const std::string& right)
{
    const size_t length = std::min(left.size(), right.size());
    return length == 0 ? 0 : std::memcmp(left.data(), right.data(), length);
}
} // namespace

bool CaseStringLess::operator()(const std::string& left, const std::string& right) const
{
    const int result = m_CaseSensitive ? compareBytes(left, right) : compareIgnoringCase(left, right);
    if (result != 0)
    {
        return result < 0;
    }
    return left.size() < right.size();
}

} // namespace orv::common::ini
