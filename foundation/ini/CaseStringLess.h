#ifndef FOUNDATION_INI_CASESTRINGLESS_H
#define FOUNDATION_INI_CASESTRINGLESS_H

#include <string>

namespace orv::common::ini
{

// Orders names bytewise (case flag true) or without regard to the case of ASCII letters
// (false); bytes outside A-Z and a-z always compare as they are, whatever the locale.
class CaseStringLess
{
public:
    explicit CaseStringLess(bool caseSensitive) : m_CaseSensitive(caseSensitive) {}

    bool operator()(const std::string& left, const std::string& right) const;

    bool isCaseSensitive() const { return m_CaseSensitive; }

private:
    bool m_CaseSensitive;
};

} // namespace orv::common::ini

#endif
