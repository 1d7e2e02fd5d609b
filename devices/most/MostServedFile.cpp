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

} // namespace

MostServedFile::Window::Window(uint64_t size, bool isPart) : bytes(size, 0), part(isPart) {}

MostServedFile::MostServedFile(int fd, const checksum::CheckSumData& record)
    : m_Record(record), m_Checked(record.getCheckType() != checksum::CheckSumData::skip), m_Stream(fd),
      m_WindowSize(windowSizeOf(record))
{
    if (m_WindowSize == 0)
    {
        return;
    }
    // The first window is made here, so an open fails where memory does not suffice for one.
    m_Windows.emplace_back(m_WindowSize, false);
    if (!m_Checked)
    {
        return;
    }
    for (uint64_t offset = 0; offset < m_Record.getFileSize(); offset += m_WindowSize)
    {
        load(m_Windows.front(), offset);
    }
}

uint64_t MostServedFile::windowBytes() const
{
    uint64_t bytes = 0;
    for (const Window& window : m_Windows)
    {
        bytes += window.bytes.size();
    }
    return bytes;
}

void MostServedFile::load(Window& window, uint64_t position)
{
    const uint64_t fileSize = m_Record.getFileSize();
    const uint64_t blockSize = m_Record.getCheckSumSize();
    const uint64_t blockStart = position / blockSize * blockSize;
    uint64_t offset = blockStart;
    uint64_t length = std::min<uint64_t>(window.bytes.size(), fileSize - offset);
    if (window.part)
    {
        // As much of the block from position on as the part holds, the block's end permitting.
        const uint64_t blockEnd = blockStart + std::min(blockSize, fileSize - blockStart);
        length = std::min<uint64_t>(window.bytes.size(), blockEnd - blockStart);
        offset = std::min(position, blockEnd - length);
    }
    // Nothing of a window that failed is served, and no reader holds it.
    window.length = 0;
    window.reader.reset();
    ++m_Loads;
    if (window.part)
    {
        readThroughBlocks(offset, window.bytes.data(), length);
    }
    else
    {
        m_BytesLoaded += length;
        const uint64_t count = m_Checked
                                   ? m_Stream.readAndCheck(offset, window.bytes.data(), length, m_Record)
                                   : m_Stream.read(offset, window.bytes.data(), length, m_Record);
        if (count != length)
        {
            throw std::runtime_error("FileReadError");
        }
    }
    window.offset = offset;
    window.length = length;
}

void MostServedFile::readThroughBlocks(uint64_t offset, uint8_t* pTarget, uint64_t length)
{
    uint64_t count = 0;
    if (m_Checked)
    {
        const uint64_t blockSize = m_Record.getCheckSumSize();
        // The whole blocks, from the one offset lies in to the one the last byte lies in.
        const uint64_t first = offset / blockSize * blockSize;
        const uint64_t last = (offset + length - 1) / blockSize * blockSize;
        m_BytesLoaded += last + std::min(blockSize, m_Record.getFileSize() - last) - first;
        count = m_Stream.readAndCheckPart(offset, pTarget, length, m_Record);
    }
    else
    {
        m_BytesLoaded += length;
        count = m_Stream.read(offset, pTarget, length, m_Record);
    }
    if (count != length)
    {
        throw std::runtime_error("FileReadError");
    }
}

MostServedFile::Window* MostServedFile::spareWindow(Reader reader)
{
    // Whole windows before parts; of each, the reader's own before one nobody holds, then the
    // one used least recently. Another reader's window is never taken.
    Window* pWhole = nullptr;
    Window* pPart = nullptr;
    for (Window& window : m_Windows)
    {
        if (window.reader && *window.reader != reader)
        {
            continue;
        }
        Window*& pBest = window.part ? pPart : pWhole;
        if (pBest == nullptr ||
            std::make_tuple(!window.reader, window.lastUse) < std::make_tuple(!pBest->reader, pBest->lastUse))
        {
            pBest = &window;
        }
    }
    if (pWhole != nullptr)
    {
        return pWhole;
    }
    const uint64_t held = windowBytes();
    if (held + m_WindowSize <= MAX_WINDOW_SIZE)
    {
        return &m_Windows.emplace_back(m_WindowSize, false);
    }
    if (pPart != nullptr)
    {
        return pPart;
    }
    if (m_WindowSize > WINDOW_SIZE && held + WINDOW_SIZE <= MAX_WINDOW_SIZE)
    {
        return &m_Windows.emplace_back(WINDOW_SIZE, true);
    }
    return nullptr;
}

MostServedFile::Window* MostServedFile::windowAt(Reader reader, uint64_t position)
{
    const auto found =
        std::find_if(m_Windows.begin(), m_Windows.end(),
                     [&](const Window& window)
                     { return position >= window.offset && position - window.offset < window.length; });
    Window* pWindow = found == m_Windows.end() ? nullptr : &*found;
    if (pWindow == nullptr)
    {
        pWindow = spareWindow(reader);
        if (pWindow == nullptr)
        {
            return nullptr;
        }
        load(*pWindow, position);
    }
    // Reading in another reader's window leaves it that reader's, so neither is left without.
    if (!pWindow->reader)
    {
        pWindow->reader = reader;
    }
    pWindow->lastUse = ++m_Uses;
    return pWindow;
}

uint64_t MostServedFile::read(Reader reader, uint64_t offset, uint8_t* pTarget, uint64_t length)
{
    const uint64_t fileSize = m_Record.getFileSize();
    const uint64_t count = offset >= fileSize ? 0 : std::min(length, fileSize - offset);
    for (uint64_t done = 0; done < count;)
    {
        const uint64_t position = offset + done;
        const Window* pWindow = windowAt(reader, position);
        if (pWindow == nullptr)
        {
            // No room for a window: the rest straight from its blocks, keeping nothing.
            readThroughBlocks(position, pTarget + done, count - done);
            break;
        }
        const uint64_t piece = std::min(count - done, pWindow->offset + pWindow->length - position);
        std::copy_n(pWindow->bytes.data() + (position - pWindow->offset), piece, pTarget + done);
        done += piece;
    }
    return count;
}

void MostServedFile::forget(Reader reader)
{
    // A part is cheap to load again and its room may serve a whole window.
    m_Windows.erase(std::remove_if(m_Windows.begin(), m_Windows.end(),
                                   [&](const Window& window)
                                   { return window.part && window.reader == reader; }),
                    m_Windows.end());
    for (Window& window : m_Windows)
    {
        if (window.reader == reader)
        {
            window.reader.reset();
        }
    }
}

} // namespace orv::velmora::system::swdownload::device::most
