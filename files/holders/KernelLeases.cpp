#include "files/holders/KernelLeases.h"

#include "files/KernelLines.h"
#include "foundation/DecimalText.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/sysmacros.h>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
// A hexadecimal number of at most 8 digits from pos on, pos left behind it.
bool scanHex(const std::string& text, std::string::size_type& pos, uint64_t& value)
{
    const std::string::size_type start = pos;
    value = 0;
    for (; pos < text.size() && pos - start < 8; ++pos)
    {
        const char digit = text[pos];
        const int nibble = digit >= '0' && digit <= '9'   ? digit - '0'
                           : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                           : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                          : -1;
        if (nibble < 0)
        {
            break;
        }
        value = value * 16 + static_cast<uint64_t>(nibble);
    }
    return pos > start && (pos == text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])));
}
} // namespace

bool KernelLeases::isLeaseOn(const std::string& line, uint64_t device, uint64_t inode)
{
    // "N: [-> ]LEASE|DELEG STATE TYPE PID MAJ:MIN:INODE START END"
    std::istringstream words(line);
    std::string word;
    bool lease = false;
    int after = -1;
    while (words >> word)
    {
        if (!lease)
        {
            lease = word == "LEASE" || word == "DELEG";
            after = 0;
            continue;
        }
        if (++after < 4)
        {
            continue;
        }
        std::string::size_type pos = 0;
        uint64_t majorNumber = 0;
        uint64_t minorNumber = 0;
        uint64_t number = 0;
        if (!scanHex(word, pos, majorNumber) || pos >= word.size() || word[pos++] != ':' ||
            !scanHex(word, pos, minorNumber) || pos >= word.size() || word[pos++] != ':' ||
            scanDecimal(word, pos, UINT64_MAX, number) != DecimalScan::FITS || pos != word.size())
        {
            return false;
        }
        return makedev(static_cast<unsigned>(majorNumber), static_cast<unsigned>(minorNumber)) == device &&
               number == inode;
    }
    return false;
}

KernelLeases::Leased KernelLeases::on(uint64_t device, uint64_t inode, std::string& why)
{
    bool leased = false;
    if (!KernelLines::forEach(AT_FDCWD, "/proc/locks",
                              [&](const std::string& line)
                              {
                                  leased = isLeaseOn(line, device, inode);
                                  return !leased;
                              }))
    {
        why =
            std::string("the leases the kernel lists cannot be read: /proc/locks : ") + std::strerror(errno);
        return Leased::UNKNOWN;
    }
    if (leased)
    {
        why = "another program holds a lease on it";
    }
    return leased ? Leased::YES : Leased::NO;
}

} // namespace orv::velmora::system::swdownload::utils
