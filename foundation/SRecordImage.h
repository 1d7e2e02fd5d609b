#ifndef KARVEX_FOUNDATION_SRECORDIMAGE_H
#define KARVEX_FOUNDATION_SRECORDIMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * Controller firmware in Motorola S-record text, as the power-management and front-panel
 * controllers take it: only S1 records (16-bit address, data) count; everything else in the
 * text is skipped. Record checksums are not part of what the controllers' tools write
 * reliably, so they are not checked.
 */
class SRecordImage
{
public:
    /// The controllers' 16-bit address space.
    static constexpr uint32_t IMAGE_SIZE = 0x10000;

    /**
     * The image of the S1 records in text, 0xFF where they give no data. A record of no data
     * ("0 Block size"), one cut off by the end of the text, one that runs past the image, and
     * a character that is no hexadecimal digit throw std::runtime_error.
     */
    static std::vector<uint8_t> fromS1Records(const std::vector<uint8_t>& text);

    /**
     * The bytes of the regular file at path: "invalid input file" when it is none or cannot
     * be read, tooLong when it holds more than maxSize bytes (also when it grows while read),
     * "input file length is 0 Byte" when empty.
     */
    static std::vector<uint8_t> readFile(const std::string& path, size_t maxSize, const char* pTooLong);

    /// The same from a file the caller opened (a file of a medium: through its one reader);
    /// the descriptor is taken and closed, -1 reads as "invalid input file".
    static std::vector<uint8_t> readFile(int fd, size_t maxSize, const char* pTooLong);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
