/*
 * Finds leases on one file by reading the kernel's lock list line by line and matching device and
 * inode. The parser also hands back the process a line names, which is compared with this
 * process's own number to tell a foreign lease from one the service took. A foreign lease
 * outweighs the service's own.
 */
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
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
// A hexadecimal number of at most 8 digits from pos on, pos left behind it.
bool scanHex(const std::string& text, std::string::size_type& pos, uint64_t& value)
{
    // At most 8 digits keep the value within 32 bits, so the later casts to unsigned lose nothing.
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
    // A ninth hexadecimal digit makes the scan fail rather than cut the number short; "fe:" gives
    // 254 with pos at the colon.
    return pos > start && (pos == text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])));
}

// This process's number as the /proc of /proc/locks shows it (its PID namespace may not be the
// service's own); 0 where it cannot be read.
uint64_t ownNumber()
{
    char link[32] = {};
    const ssize_t length = ::readlinkat(AT_FDCWD, "/proc/self", link, sizeof link - 1);
    if (length <= 0)
    {
        return 0;
    }
    // readlinkat writes no terminating null, so the length it returns bounds the text.
    const std::string text(link, static_cast<std::size_t>(length));
    std::string::size_type pos = 0;
    uint64_t number = 0;
    return scanDecimal(text, pos, UINT64_MAX, number) == DecimalScan::FITS && pos == text.size() ? number : 0;
}
} // namespace

bool KernelLeases::isLeaseOn(const std::string& line, uint64_t device, uint64_t inode, uint64_t& holder)
{
    // "N: [-> ]LEASE|DELEG STATE TYPE PID MAJ:MIN:INODE START END"
    std::istringstream words(line);
    std::string word;
    bool lease = false;
    int after = -1;
    holder = 0;
    while (words >> word)
    {
        // Words before the kind, such as "1:" and "->", are passed over, so a waiting entry parses
        // alike. A line of another kind runs out of words and ends as false.
        if (!lease)
        {
            lease = word == "LEASE" || word == "DELEG";
            after = 0;
            continue;
        }
        // After LEASE come ACTIVE (1), WRITE (2), 1234 (3, the process) and fe:01:5678 (4, the
        // file).
        if (++after < 4)
        {
            std::string::size_type pos = 0;
            uint64_t pid = 0;
            if (after == 3 && scanDecimal(word, pos, UINT64_MAX, pid) == DecimalScan::FITS &&
                pos == word.size())
            {
                holder = pid;
            }
            continue;
        }
        std::string::size_type pos = 0;
        uint64_t majorNumber = 0;
        uint64_t minorNumber = 0;
        uint64_t number = 0;
        // The size is checked before each word[pos++], which also steps over the colon. In
        // fe:01:5678 the device numbers are hexadecimal (254 and 1) but the inode is decimal.
        if (!scanHex(word, pos, majorNumber) || pos >= word.size() || word[pos++] != ':' ||
            !scanHex(word, pos, minorNumber) || pos >= word.size() || word[pos++] != ':' ||
            scanDecimal(word, pos, UINT64_MAX, number) != DecimalScan::FITS || pos != word.size())
        {
            return false;
        }
        // holder may be set even where the file differs, so it counts only with a true result.
        return makedev(static_cast<unsigned>(majorNumber), static_cast<unsigned>(minorNumber)) == device &&
               number == inode;
    }
    return false;
}

KernelLeases::Leased KernelLeases::on(uint64_t device, uint64_t inode, std::string& why)
{
    bool others = false;
    bool own = false;
    uint64_t self = 0;
    bool selfRead = false;
    if (!KernelLines::forEach(AT_FDCWD, "/proc/locks",
                              [&](const std::string& line)
                              {
                                  uint64_t holder = 0;
                                  if (!isLeaseOn(line, device, inode, holder))
                                  {
                                      return true;
                                  }
                                  // Read once, and only when a lease on the file turns up.
                                  if (!selfRead)
                                  {
                                      self = ownNumber();
                                      selfRead = true;
                                  }
                                  (holder != 0 && holder == self ? own : others) = true;
                                  // One foreign lease settles the answer, so the reading stops
                                  // there. A holder of 0, or an own number that could not be read,
                                  // counts as foreign.
                                  return !others;
                              }))
    {
        why =
            std::string("the leases the kernel lists cannot be read: /proc/locks : ") + std::strerror(errno);
        return Leased::UNKNOWN;
    }
    if (others)
    {
        why = "another program holds a lease on it";
        return Leased::YES;
    }
    if (own)
    {
        why = "a lease the service took on it lives on in a process it started";
        return Leased::OWN;
    }
    return Leased::NO;
}

} // namespace orv::velmora::system::swdownload::utils
