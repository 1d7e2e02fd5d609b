/*
 * Turns S-record text into a flat 64 KiB memory image and loads regular files into memory under a
 * size limit. The two jobs do not call each other, but the byte vector the loader returns is of
 * the type the decoder takes. Nothing is kept between calls, and bad input ends in
 * std::runtime_error instead of a partial result.
 */
#include "foundation/SRecordImage.h"

#include "foundation/TextUtils.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

std::vector<uint8_t> SRecordImage::fromS1Records(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> image(IMAGE_SIZE, 0xFF);
    const char* const pText = reinterpret_cast<const char*>(data.data());
    const size_t size = data.size();
    size_t i = 0;
    // The bound keeps the record type and both count digits, i to i + 3, inside the text.
    while (i + 3 < size)
    {
        if (pText[i] != 'S' || pText[i + 1] != '1')
        {
            ++i;
            continue;
        }
        const uint32_t count = asciiHexToBin(pText + i + 2, 2);
        if (count <= 3)
        {
            throw std::runtime_error("0 Block size");
        }
        // The count covers two address bytes, the data and one checksum byte: 0x13 (19) means 16
        // data bytes, so the checksum starts at i + 40.
        const size_t dataBytes = count - 3;
        const size_t checksumAt = i + 8 + 2 * dataBytes;
        if (checksumAt > size)
        {
            throw std::runtime_error("S1 record at byte " + std::to_string(i) + " is cut off");
        }
        const uint32_t address = asciiHexToBin(pText + i + 4, 4);
        // Address 0xFFF0 with 16 bytes ends exactly at 0x10000 and still fits; 17 bytes would not.
        if (address + dataBytes > IMAGE_SIZE)
        {
            throw std::runtime_error("S1 record at byte " + std::to_string(i) + " runs past the image");
        }
        for (size_t k = 0; k < dataBytes; ++k)
        {
            image[address + k] = static_cast<uint8_t>(asciiHexToBin(pText + i + 8 + 2 * k, 2));
        }
        i = checksumAt;
    }
    return image;
}

std::vector<uint8_t> SRecordImage::readFile(const std::string& path, size_t maxSize, const char* pTooLong)
{
    // Not blocking, and only a regular file: a pipe or a device could keep the read waiting.
    return readFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW), maxSize, pTooLong);
}

std::vector<uint8_t> SRecordImage::readFile(int fd, size_t maxSize, const char* pTooLong)
{
    orv::common::os::FileDescriptor file(fd);
    struct stat info = {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        throw std::runtime_error("invalid input file");
    }
    if (static_cast<uint64_t>(info.st_size) > maxSize)
    {
        throw std::runtime_error(pTooLong);
    }
    if (info.st_size == 0)
    {
        throw std::runtime_error("input file length is 0 Byte");
    }
    // One byte more than allowed shows a file that grew since its size was taken.
    std::vector<uint8_t> data(maxSize + 1, 0);
    size_t done = 0;
    for (;;)
    {
        // Here done is at most maxSize, so at least one byte of room is left and a result of 0 can
        // only mean the end of the file.
        const ssize_t got = ::read(file.get(), data.data() + done, data.size() - done);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            throw std::runtime_error("invalid input file");
        }
        if (got == 0)
        {
            break;
        }
        done += static_cast<size_t>(got);
        if (done > maxSize)
        {
            throw std::runtime_error(pTooLong);
        }
    }
    data.resize(done);
    // The file may have been emptied after fstat reported a size.
    if (data.empty())
    {
        throw std::runtime_error("input file length is 0 Byte");
    }
    return data;
}

} // namespace orv::velmora::system::swdownload::utils
