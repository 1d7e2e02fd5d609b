#include "devices/most/MostServedFile.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace orv::velmora::system::swdownload::device::most
{

namespace
{
uint64_t windowSizeOf(const checksum::CheckSumData& record)
{
    const uint64_t fileSize = record.getFileSize();
    const uint64_t blockSize = record.getCheckSumSize();
    if (fileSize != 0 && blockSize == 0)
    {
        // The window arithmetic divides by the block size.
        throw std::runtime_error("FileReadError: checksum size 0");
    }
    if (fileSize <= MostServedFile::WINDOW_SIZE)
    {
        return fileSize;
    }
    const uint64_t wholeBlocks = std::max<uint64_t>(1, MostServedFile::WINDOW_SIZE / blockSize) * blockSize;
    const uint64_t window = std::min(wholeBlocks, fileSize); // a block past the file's end is the file
    if (window > MostServedFile::MAX_WINDOW_SIZE)
    {
        throw std::runtime_error("a window of whole checksum blocks of " + std::to_string(blockSize) +
                                 " bytes exceeds " + std::to_string(MostServedFile::MAX_WINDOW_SIZE) +
                                 " bytes");
    }
    return window;
}
} // namespace

MostServedFile::MostServedFile(int fd, const checksum::CheckSumData& record)
    : m_Record(record), m_Checked(record.getCheckType() != checksum::CheckSumData::skip), m_Stream(fd),
      m_Window(windowSizeOf(record), 0)
{
    if (!m_Checked)
    {
        return;
    }
    for (uint64_t offset = 0; offset < m_Record.getFileSize(); offset += m_Window.size())
    {
        load(offset);
    }
}

void MostServedFile::load(uint64_t offset)
{
    const uint64_t length = std::min<uint64_t>(m_Window.size(), m_Record.getFileSize() - offset);
    m_WindowLength = 0; // nothing of a window that failed is served
    const uint64_t count = m_Checked ? m_Stream.readAndCheck(offset, m_Window.data(), length, m_Record)
                                     : m_Stream.read(offset, m_Window.data(), length, m_Record);
    if (count != length)
    {
        throw std::runtime_error("FileReadError");
    }
    m_WindowOffset = offset;
    m_WindowLength = length;
}

uint64_t MostServedFile::read(uint64_t offset, uint8_t* pTarget, uint64_t length)
{
    const uint64_t fileSize = m_Record.getFileSize();
    const uint64_t count = offset >= fileSize ? 0 : std::min(length, fileSize - offset);
    for (uint64_t done = 0; done < count;)
    {
        const uint64_t position = offset + done;
        if (position < m_WindowOffset || position >= m_WindowOffset + m_WindowLength)
        {
            const uint64_t blockSize = m_Record.getCheckSumSize();
            load(position / blockSize * blockSize);
        }
        const uint64_t piece = std::min(count - done, m_WindowOffset + m_WindowLength - position);
        std::copy_n(m_Window.data() + (position - m_WindowOffset), piece, pTarget + done);
        done += piece;
    }
    return count;
}

} // namespace orv::velmora::system::swdownload::device::most
