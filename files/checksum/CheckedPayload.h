#ifndef KARVEX_FILES_CHECKSUM_CHECKEDPAYLOAD_H
#define KARVEX_FILES_CHECKSUM_CHECKEDPAYLOAD_H

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::checksum
{
class CheckSumData;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * The bytes a consumer of a medium file flashes, decrypts or parses: exactly the record's
 * FileSize bytes, read once from one descriptor, and compared block by block with the
 * record's checksums in memory (unless its check type is skip). Nothing past the size is
 * read; what the file holds later, or what a second open of its name would find, plays no
 * part. Throws std::runtime_error: tooLong for a size above maxSize (before anything is
 * allocated), "FileReadError ..." for a file shorter than its record or a read error,
 * "Checksum Error" for a block that differs, "CheckSumData::getCheckSum: invalid index" for a
 * checksum the record lacks.
 */
std::vector<uint8_t> readCheckedPayload(int fd, const checksum::CheckSumData& record, uint64_t maxSize,
                                        const std::string& tooLong);

/// The same for the medium file at path, opened through the reader of medium files (whose
/// std::runtime_error names the path and why it was refused).
std::vector<uint8_t> readCheckedPayload(const std::string& path, const checksum::CheckSumData& record,
                                        uint64_t maxSize, const std::string& tooLong);

} // namespace orv::velmora::system::swdownload::utils

#endif
