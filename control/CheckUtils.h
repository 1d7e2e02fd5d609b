#ifndef KARVEX_CONTROL_CHECKUTILS_H
#define KARVEX_CONTROL_CHECKUTILS_H

#include "files/crypto/CryptoLib.h"
#include "platform/common/logging/ScopedLogger.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/// A hash value as the checks log it.
struct ByteBlock
{
    const uint8_t* data;
    uint16_t length;
};

std::string quote(const std::string& text);
/// The first name alone when both are equal, else "first:second".
std::string joinNames(const std::string& first, const std::string& second);
/// Adds the line and a line feed to the running hash; on a failure ok turns false and the
/// state is gone. With ok false on entry nothing changes.
orv::velmora::cryptolib::Sha1Handle hashLine(orv::velmora::cryptolib::Sha1Handle state, bool& ok,
                                             const std::string& line);
orv::common::logging::ScopedLogger& logDownloadStarted(orv::common::logging::ScopedLogger& line);
/// Lower-case hex, at most 128 bytes, then "..." when more follow.
orv::common::logging::ScopedLogger& appendHex(orv::common::logging::ScopedLogger& line,
                                              const ByteBlock& block);
std::string toHex(const ByteBlock& block);
/// A "Checksum" value: pairs of hex digits up to the first other pair, at most 64 bytes.
std::vector<uint8_t> decodeHexValue(const std::string& value);
/// A "Signature" value: Base64 up to the first character outside the alphabet, at most 128 bytes.
std::vector<uint8_t> decodeBase64Value(const std::string& value);

} // namespace orv::velmora::system::swdownload::utils

#endif
