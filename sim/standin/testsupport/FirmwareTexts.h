#ifndef KARVEX_SIM_STANDIN_TESTSUPPORT_FIRMWARETEXTS_H
#define KARVEX_SIM_STANDIN_TESTSUPPORT_FIRMWARETEXTS_H

#include "files/checksum/CheckSumData.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::sim::standin::test
{

/// The value in upper-case hexadecimal, at least digits wide.
std::string hexText(uint32_t value, int digits);

/**
 * A firmware image as S-record text, as the controllers' firmware files come: a header
 * record, one S1 record per 16 bytes the image's lines that keep takes (the line's address and
 * whether all its bytes are 0xFF), and the end record, each line ended by CR LF.
 */
std::string sRecordsOf(const std::vector<uint8_t>& image, const std::function<bool(uint32_t, bool)>& keep);

/// The check record of a file with that content: its size and the SHA-1 of each block of
/// blockSize bytes (512 KiB unless given), computed by OpenSSL, and the check type
/// ("CheckReadData" unless given).
orv::velmora::system::swdownload::checksum::CheckSumData
checkRecordOf(const std::string& content, const std::string& checkType = "CheckReadData",
              uint64_t blockSize = 524288);

} // namespace orv::sim::standin::test

#endif
