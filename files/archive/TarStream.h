#ifndef KARVEX_FILES_ARCHIVE_TARSTREAM_H
#define KARVEX_FILES_ARCHIVE_TARSTREAM_H

#include "files/archive/TarHeader.h"
#include "files/archive/WrapperHeader.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <vector>

struct inflate_state;

namespace orv::velmora::system::swdownload::utils
{

/**
 * The blocks of a ustar stream, plain or gzip-compressed, in pieces of any size: each header is
 * handed to the entries as it comes whole, then its data bytes, then the entry's end. Nothing
 * after the archive's end (two zero blocks, or the end of the gzip stream between entries) is
 * looked at, so what the entries see never depends on how the caller cut the stream.
 *
 * Memory: one header, at most 511 pending bytes of the next one; a compressed stream adds the
 * inflate window and the inflater's state (85 KiB), taken when its first bytes come.
 */
class TarStream
{
public:
    /// What the stream hands its entries to.
    class IEntries
    {
    public:
        virtual ~IEntries() = default;
        /// A header whose size is in range; false when its data are passed over unseen.
        virtual bool onHeader(const TarHeader& header) = 0;
        /// The next data bytes of the entry whose header came last.
        virtual void onData(const uint8_t* data, uint32_t count) = 0;
        /// The entry's data ended (at once for one without data), or the stream did.
        virtual void onEntryEnd() = 0;
    };

    /// windowSize is the inflate window; std::runtime_error when the inflater cannot be set up.
    TarStream(uint32_t windowSize, const orv::common::logging::Logger& logger, IEntries& entries);
    ~TarStream();
    TarStream(const TarStream&) = delete;
    TarStream& operator=(const TarStream&) = delete;

    void processTarData(const uint8_t* data, uint32_t count);
    void processGzData(const uint8_t* data, uint32_t count);
    bool isFinished() const { return m_Finished; }
    /// The stream starts again from its first byte.
    void restart();

private:
    void openInflate();
    void walk(const uint8_t* data, uint32_t count);
    void handleBlock(const uint8_t* block);
    void dataStep(const uint8_t*& data, uint32_t& count);
    void finishGzStream();

    const orv::common::logging::Logger& m_Logger;
    IEntries& m_Entries;
    TarHeaderPtr m_pHeader;
    uint32_t m_WindowSize;
    std::unique_ptr<uint8_t[]> m_pInflateOut; // the inflate window, once a compressed stream came
    std::vector<uint8_t> m_Pending; // start of a header block that arrived incomplete
    uint32_t m_Skip = 0;            // bytes of the entry still to consume, data and padding
    uint64_t m_Position = 0;        // bytes of the tar stream consumed
    uint32_t m_Remaining = 0;       // data bytes of the entry still to hand over
    uint32_t m_ZeroBlocks = 0;
    std::unique_ptr<inflate_state> m_pInflate;
    bool m_InflateOpen = false;
    WrapperHeader m_Wrapper;
    bool m_Finished = false;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
