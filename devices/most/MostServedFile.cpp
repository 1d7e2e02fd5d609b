#include "devices/most/MostServedFile.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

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

std::size_t windowLimitOf(uint64_t windowSize)
{
    if (windowSize == 0)
    {
        return 1;
    }
    return static_cast<std::size_t>(
        std::clamp<uint64_t>(MostServedFile::MAX_WINDOW_SIZE / windowSize, 1, MostServedFile::MAX_WINDOWS));
}
} // namespace

MostServedFile::Window::Window(uint64_t size) : bytes(size, 0) {}

MostServedFile::MostServedFile(int fd, const checksum::CheckSumData& record)
    : m_Record(record), m_Checked(record.getCheckType() != checksum::CheckSumData::skip), m_Stream(fd),
      m_WindowSize(windowSizeOf(record)), m_WindowLimit(windowLimitOf(m_WindowSize))
{
    if (m_WindowSize == 0)
    {
        return;
    }
    // The first window is made here, so an open fails where memory does not suffice for one.
    m_Windows.reserve(m_WindowLimit);
    m_Windows.emplace_back(m_WindowSize);
    if (!m_Checked)
    {
        return;
    }
    for (uint64_t offset = 0; offset < m_Record.getFileSize(); offset += m_WindowSize)
    {
        load(m_Windows.front(), offset);
    }
}

void MostServedFile::load(Window& window, uint64_t offset)
{
    const uint64_t length = std::min<uint64_t>(m_WindowSize, m_Record.getFileSize() - offset);
    // Nothing of a window that failed is served, and no reader holds it.
    window.length = 0;
    window.reader.reset();
    ++m_Loads;
    const uint64_t count = m_Checked ? m_Stream.readAndCheck(offset, window.bytes.data(), length, m_Record)
                                     : m_Stream.read(offset, window.bytes.data(), length, m_Record);
    if (count != length)
    {
        throw std::runtime_error("FileReadError");
    }
    window.offset = offset;
    window.length = length;
}

MostServedFile::Window& MostServedFile::spareWindow(Reader reader)
{
    // Its own window moves with a reader; then one nobody holds; a new one while the bound
    // allows; only then another reader's, the one used least recently.
    const auto rank = [&](const Window& window)
    {
        const int whose = !window.reader ? 1 : *window.reader == reader ? 0 : 2;
        return std::make_tuple(whose, window.lastUse);
    };
    const auto best = std::min_element(m_Windows.begin(), m_Windows.end(),
                                       [&](const Window& a, const Window& b) { return rank(a) < rank(b); });
    const bool othersOnly = best == m_Windows.end() || std::get<0>(rank(*best)) == 2;
    if (othersOnly && m_Windows.size() < m_WindowLimit)
    {
        return m_Windows.emplace_back(m_WindowSize);
    }
    return *best;
}

MostServedFile::Window& MostServedFile::windowAt(Reader reader, uint64_t position)
{
    const auto found =
        std::find_if(m_Windows.begin(), m_Windows.end(),
                     [&](const Window& window)
                     { return position >= window.offset && position - window.offset < window.length; });
    Window* pWindow = found == m_Windows.end() ? nullptr : &*found;
    if (pWindow == nullptr)
    {
        pWindow = &spareWindow(reader);
        const uint64_t blockSize = m_Record.getCheckSumSize();
        load(*pWindow, position / blockSize * blockSize);
    }
    pWindow->reader = reader;
    pWindow->lastUse = ++m_Uses;
    return *pWindow;
}

uint64_t MostServedFile::read(Reader reader, uint64_t offset, uint8_t* pTarget, uint64_t length)
{
    const uint64_t fileSize = m_Record.getFileSize();
    const uint64_t count = offset >= fileSize ? 0 : std::min(length, fileSize - offset);
    for (uint64_t done = 0; done < count;)
    {
        const uint64_t position = offset + done;
        const Window& window = windowAt(reader, position);
        const uint64_t piece = std::min(count - done, window.offset + window.length - position);
        std::copy_n(window.bytes.data() + (position - window.offset), piece, pTarget + done);
        done += piece;
    }
    return count;
}

void MostServedFile::forget(Reader reader)
{
    for (Window& window : m_Windows)
    {
        if (window.reader == reader)
        {
            window.reader.reset();
        }
    }
}

} // namespace orv::velmora::system::swdownload::device::most
