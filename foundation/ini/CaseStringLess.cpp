#include "foundation/ini/CaseStringLess.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orv::common::ini
{

namespace
{
// Compares as memcmp over lower-cased copies would, without making the copies: the maps
// of large files compare names many times.
int compareIgnoringCase(const std::string& left, const std::string& right)
{
    const size_t length = std::min(left.size(), right.size());
    for (size_t i = 0; i < length; ++i)
    {
        const int l = std::tolower(static_cast<unsigned char>(left[i]));
        const int r = std::tolower(static_cast<unsigned char>(right[i]));
        if (l != r)
        {
            return static_cast<unsigned char>(l) < static_cast<unsigned char>(r) ? -1 : 1;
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
