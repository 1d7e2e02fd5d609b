/*
 * Makes the test data that the checksum tests share: reproducible content, its SHA-1 texts per
 * block, and records or list entries built from them. makeRecord and hashesEntry both take their
 * checksums from checkSumTexts, so they agree on where blocks begin. The recording stream notes
 * each request in a list shared with the test and then passes it on unchanged.
 */
#include "files/tests/CheckSumFixture.h"

#include <algorithm>
#include <cstdio>
#include <openssl/sha.h>
#include <random>

namespace orv::test
{

using orv::velmora::system::swdownload::checksum::CheckSumData;

// The same seed gives the same bytes on each run, and a shorter content is the beginning of a
// longer one.
std::string makeContent(std::size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; i += 4)
    {
        const uint32_t word = random();
        // Shifting takes the low byte first whatever the machine's byte order. The second
        // condition cuts the last word: with size 6 the second word fills only bytes 4 and 5.
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
        {
            content[i + k] = static_cast<char>(word >> (8 * k));
        }
    }
    return content;
}

// blockSize must be above 0, or pos would never advance on content that is not empty. Empty
// content gives no texts.
std::vector<std::string> checkSumTexts(const std::string& content, uint64_t blockSize)
{
    std::vector<std::string> texts;
    for (uint64_t pos = 0; pos < content.size(); pos += blockSize)
    {
        // The last block may be short: 10340 bytes in blocks of 1024 end with one of 100 bytes at
        // 10240.
        const uint64_t length = std::min<uint64_t>(blockSize, content.size() - pos);
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(content.data() + pos), length, digest);
        std::string text;
        for (unsigned char byte : digest)
        {
            // Two digits and the terminating null; %02x keeps a leading zero, so 20 bytes always
            // give 40 digits.
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", byte);
            text += pair;
        }
        texts.push_back(text);
    }
    return texts;
}

CheckSumData makeRecord(const std::string& content, uint64_t blockSize, const std::string& checkType)
{
    return CheckSumData(std::to_string(content.size()), checkSumTexts(content, blockSize),
                        std::to_string(blockSize), checkType, "");
}

std::string hashesEntry(const std::string& name, const std::string& content, const std::string& checkType,
                        uint64_t blockSize)
{
    // blockSize decides only where the checksums are cut; it is not written into the entry.
    std::string text = "FileName = \"" + name + "\"\nFileSize = \"" + std::to_string(content.size()) +
                       "\"\nCheckType = \"" + checkType + "\"\n";
    for (const std::string& sum : checkSumTexts(content, blockSize))
    {
        text += "CheckSum = \"" + sum + "\"\n";
    }
    return text + "\n";
}

RecordingStream::RecordingStream(std::unique_ptr<CheckSumStream> stream, std::shared_ptr<Requests> requests)
    : m_pStream(std::move(stream)), m_pRequests(std::move(requests))
{
}

uint64_t RecordingStream::read(uint64_t offset, uint8_t* buffer, uint64_t size, const CheckSumData& record)
{
    // Noted before the call, so a request that throws is in the list too, with the size asked for
    // and not the size delivered.
    m_pRequests->emplace_back(offset, size);
    return m_pStream->read(offset, buffer, size, record);
}

uint64_t RecordingStream::readAndCheck(uint64_t offset, uint8_t* buffer, uint64_t size,
                                       const CheckSumData& record)
{
    m_pRequests->emplace_back(offset, size);
    return m_pStream->readAndCheck(offset, buffer, size, record);
}

} // namespace orv::test
