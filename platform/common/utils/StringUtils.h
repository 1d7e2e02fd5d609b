#ifndef ORV_COMMON_UTILS_STRINGUTILS_H
#define ORV_COMMON_UTILS_STRINGUTILS_H

#include <vector>

namespace orv::common::utils
{

/// The pieces between separators, in order; an empty text gives one empty piece and a
/// separator at either end gives an empty piece there.
template <class S> std::vector<S> split(const S& text, typename S::value_type separator)
{
    std::vector<S> pieces;
    typename S::size_type start = 0;
    for (typename S::size_type pos = text.find(separator); pos != S::npos; pos = text.find(separator, start))
    {
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

namespace detail
{
// Position of the last '/' or '\\', or npos.
template <class S> typename S::size_type lastPathSeparator(const S& path)
{
    const typename S::size_type slash = path.rfind(typename S::value_type('/'));
    const typename S::size_type backslash = path.rfind(typename S::value_type('\\'));
    if (slash == S::npos)
    {
        return backslash;
    }
    if (backslash == S::npos)
    {
        return slash;
    }
    return slash > backslash ? slash : backslash;
}
} // namespace detail

/// The part after the last '/' or '\\' (the whole path without one). The separator
/// argument takes no part in the result.
template <class S> S filename(typename S::value_type /*separator*/, const S& path)
{
    const typename S::size_type pos = detail::lastPathSeparator(path);
    return pos == S::npos ? path : path.substr(pos + 1);
}

/// The part before the last '/' or '\\' (the whole path without one), followed by
/// separator when appendSeparator is true.
template <class S> S dirname(typename S::value_type separator, const S& path, bool appendSeparator)
{
    const typename S::size_type pos = detail::lastPathSeparator(path);
    S result = pos == S::npos ? path : path.substr(0, pos);
    if (appendSeparator)
    {
        result += separator;
    }
    return result;
}

/// Strips characters of set from the front of text, in place.
template <class S> S& trimLeft(S& text, const S& set)
{
    const typename S::size_type first = text.find_first_not_of(set);
    text.erase(0, first == S::npos ? text.size() : first);
    return text;
}

} // namespace orv::common::utils

#endif
