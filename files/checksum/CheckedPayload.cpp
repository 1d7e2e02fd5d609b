#include "files/checksum/CheckedPayload.h"

#include "files/LinkFreePath.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::utils
{

std::vector<uint8_t> readCheckedPayload(int fd, const checksum::CheckSumData& record, uint64_t maxSize,
                                        const std::string& tooLong)
{
    checksum::CheckSumFileStream stream(fd);
    const uint64_t size = record.getFileSize();
    if (size > maxSize)
    {
        throw std::runtime_error(tooLong);
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    if (size == 0)
    {
        return bytes;
    }
    try
    {
        // One read of the whole payload; the check compares the very bytes that were read.
        const uint64_t count = record.getCheckType() == checksum::CheckSumData::skip
                                   ? stream.read(0, bytes.data(), size, record)
                                   : stream.readAndCheck(0, bytes.data(), size, record);
        if (count != size)
        {
            throw std::runtime_error("FileReadError");
        }
    }
    catch (const std::out_of_range& error)
    {
        // A record with fewer checksums than its size has blocks: said as the checked reader says it.
        throw std::runtime_error(error.what());
    }
    return bytes;
}

std::vector<uint8_t> readCheckedPayload(const std::string& path, const checksum::CheckSumData& record,
                                        uint64_t maxSize, const std::string& tooLong)
{
    return readCheckedPayload(LinkFreePath::openMediumFile(path), record, maxSize, tooLong);
}

} // namespace orv::velmora::system::swdownload::utils
