#ifndef KARVEX_FILES_TESTS_CHECKSUMFIXTURE_H
#define KARVEX_FILES_TESTS_CHECKSUMFIXTURE_H

#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orv::test
{

/// size bytes of reproducible pseudo-random content.
std::string makeContent(std::size_t size, uint32_t seed = 1);

/// SHA-1 of each block of content as 40 hexadecimal digits, computed by an independent
/// implementation (OpenSSL), so the records of the tests do not come from the code tested.
std::vector<std::string> checkSumTexts(const std::string& content, uint64_t blockSize);

/// The record of content: its size, block size and checksums, with the given type text.
orv::velmora::system::swdownload::checksum::CheckSumData
makeRecord(const std::string& content, uint64_t blockSize, const std::string& checkType = "CheckReadData");

/// One record of a "hashes.txt" list for the file name with content, checksums per blockSize.
std::string hashesEntry(const std::string& name, const std::string& content, const std::string& checkType,
                        uint64_t blockSize);

/// Forwards to a stream and notes every request (offset, size) it passes on.
class RecordingStream : public orv::velmora::system::swdownload::checksum::CheckSumStream
{
public:
    using Requests = std::vector<std::pair<uint64_t, uint64_t>>;

    RecordingStream(std::unique_ptr<CheckSumStream> stream, std::shared_ptr<Requests> requests);

    uint64_t read(uint64_t offset, uint8_t* buffer, uint64_t size,
                  const orv::velmora::system::swdownload::checksum::CheckSumData& record) override;
    uint64_t readAndCheck(uint64_t offset, uint8_t* buffer, uint64_t size,
                          const orv::velmora::system::swdownload::checksum::CheckSumData& record) override;

private:
    std::unique_ptr<CheckSumStream> m_pStream;
    std::shared_ptr<Requests> m_pRequests;
};

} // namespace orv::test

#endif
