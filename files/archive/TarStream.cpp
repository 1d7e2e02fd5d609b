#include "files/archive/TarStream.h"

#include <algorithm>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <stdexcept>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;

namespace
{
constexpr uint32_t BLOCK = TarConstants::BLOCK_SIZE;
// Sizes are counted in 32 bits, padding included.
constexpr int64_t MAX_ENTRY_SIZE = UINT32_MAX - (BLOCK - 1);

const uint8_t ZERO_BLOCK[BLOCK] = {};
} // namespace

TarStream::TarStream(uint32_t windowSize, const Logger& logger, IEntries& entries)
    : m_Logger(logger), m_Entries(entries), m_WindowSize(windowSize)
{
    // An empty window would never let the decompressor move.
    if (windowSize == 0)
    {
        throw std::runtime_error("initializing zlib failed");
    }
    openInflate();
}

TarStream::~TarStream() = default;

void TarStream::openInflate()
{
    // The inflater is set up with the first compressed bytes: a plain archive never needs it.
    m_pInflate.reset();
    m_pInflateOut.reset();
    m_Wrapper.reset();
    m_InflateOpen = true;
}

void TarStream::processGzData(const uint8_t* data, uint32_t count)
{
    if (m_Finished || count == 0)
    {
        return;
    }
    if (!m_InflateOpen)
    {
        throw std::runtime_error("internal zlib error while processing data");
    }
    if (!m_pInflate)
    {
        m_pInflate = std::make_unique<inflate_state>();
        ::isal_inflate_init(m_pInflate.get());
        m_pInflateOut.reset(new uint8_t[m_WindowSize]); // written by the inflater before it is read
    }
    inflate_state& state = *m_pInflate;
    // The wrapper's header is read here, as the inflater checks a gzip header's own checksum
    // wrongly and passes over a zlib header's call for a dictionary when the header comes in more
    // than one piece. The inflater checks the data and the trailer: gzip's checksum and length,
    // zlib's checksum.
    if (!m_Wrapper.isWhole())
    {
        uint32_t taken = 0;
        if (!m_Wrapper.take(data, count, taken))
        {
            m_InflateOpen = false;
            throw std::runtime_error("internal zlib error while processing data");
        }
        data += taken;
        count -= taken;
        if (!m_Wrapper.isWhole())
        {
            return;
        }
        state.crc_flag = m_Wrapper.isGzip() ? ISAL_GZIP_NO_HDR_VER : ISAL_ZLIB_NO_HDR_VER;
        if (count == 0)
        {
            return;
        }
    }
    state.next_in = const_cast<uint8_t*>(data);
    state.avail_in = count;
    const uint32_t window = m_WindowSize;
    do
    {
        state.next_out = m_pInflateOut.get();
        state.avail_out = window;
        // Anything but OK is damaged data, or a trailer that does not match them.
        if (::isal_inflate(&state) != ISAL_DECOMP_OK)
        {
            m_InflateOpen = false;
            throw std::runtime_error("internal zlib error while processing data");
        }
        processTarData(m_pInflateOut.get(), window - state.avail_out);
        if (state.block_state == ISAL_BLOCK_FINISH)
        {
            finishGzStream();
            return;
        }
        if (m_Finished)
        {
            return; // the tar end came first; the rest of the gzip stream is ignored
        }
    } while (state.avail_out == 0);
}

void TarStream::finishGzStream()
{
    m_InflateOpen = false;
    // A stream that ends inside an entry is a truncated archive, never a complete one.
    if (m_Remaining > 0 || m_Skip > 0 || !m_Pending.empty())
    {
        m_Logger << 5 << "TarGzProcessor: gzip stream ends inside a tar entry at tar position "
                 << m_Position + m_Pending.size() << endLine;
        throw std::runtime_error("tar.gz stream ends inside a tar entry");
    }
    m_Finished = true;
    m_Entries.onEntryEnd();
    m_pInflate.reset();
    m_pInflateOut.reset();
    std::vector<uint8_t>().swap(m_Pending);
}

void TarStream::processTarData(const uint8_t* data, uint32_t count)
{
    if (m_Finished || count == 0)
    {
        return;
    }
    if (!m_Pending.empty())
    {
        const uint32_t take = std::min(static_cast<uint32_t>(BLOCK - m_Pending.size()), count);
        m_Pending.insert(m_Pending.end(), data, data + take);
        data += take;
        count -= take;
        if (m_Pending.size() < BLOCK)
        {
            return;
        }
        std::vector<uint8_t> block;
        block.swap(m_Pending);
        handleBlock(block.data());
    }
    walk(data, count);
}

void TarStream::walk(const uint8_t* data, uint32_t count)
{
    while (count > 0 && !m_Finished)
    {
        if (m_Remaining > 0 && m_ZeroBlocks == 0)
        {
            dataStep(data, count);
            continue;
        }
        if (m_Skip > 0)
        {
            const uint32_t step = std::min(m_Skip, count);
            data += step;
            count -= step;
            m_Position += step;
            m_Skip -= step;
            continue;
        }
        m_pHeader.reset();
        if (m_Position % BLOCK != 0)
        {
            throw std::runtime_error("want to read tar header in the middle of a tar block");
        }
        if (count < BLOCK)
        {
            m_Pending.assign(data, data + count);
            return;
        }
        handleBlock(data);
        data += BLOCK;
        count -= BLOCK;
    }
}

void TarStream::handleBlock(const uint8_t* block)
{
    if (std::memcmp(block, ZERO_BLOCK, BLOCK) == 0)
    {
        m_Position += BLOCK;
        if (++m_ZeroBlocks == 2)
        {
            m_Finished = true;
        }
        return;
    }
    if (m_ZeroBlocks > 0)
    {
        --m_ZeroBlocks;
    }
    m_pHeader = readTarHeader(block);
    m_Position += BLOCK;
    const TarHeader& header = *m_pHeader;
    if (header.size < 0 || header.size > MAX_ENTRY_SIZE)
    {
        m_Logger << 5 << "TarGzProcessor: size " << header.size << " of tar entry " << header.name
                 << " is out of range" << endLine;
        throw std::runtime_error("tar entry too large: " + header.name);
    }
    m_Remaining = static_cast<uint32_t>(header.size);
    m_Skip = (m_Remaining + BLOCK - 1) / BLOCK * BLOCK;
    if (!m_Entries.onHeader(header))
    {
        m_Remaining = 0;
    }
    if (m_Remaining == 0)
    {
        m_Entries.onEntryEnd(); // an empty file is complete at once
    }
}

void TarStream::dataStep(const uint8_t*& data, uint32_t& count)
{
    const uint32_t step = std::min(m_Remaining, count);
    if (step > 0)
    {
        m_Entries.onData(data, step);
        data += step;
        count -= step;
        m_Position += step;
        m_Remaining -= step;
        m_Skip -= step;
    }
    if (m_Remaining == 0)
    {
        m_Entries.onEntryEnd();
    }
}

void TarStream::restart()
{
    m_pHeader.reset();
    m_Pending.clear();
    m_Skip = 0;
    m_Position = 0;
    m_Remaining = 0;
    m_ZeroBlocks = 0;
    m_Finished = false;
    openInflate();
}

} // namespace orv::velmora::system::swdownload::utils
