#ifndef KARVEX_DEVICES_MOST_MOSTSERVEDFILE_H
#define KARVEX_DEVICES_MOST_MOSTSERVEDFILE_H

#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orv::velmora::system::swdownload::device::most
{

/**
 * One file MOST devices read at positions of their choosing: the record's bytes of one
 * descriptor, served from windows of whole checksum blocks. A window is the whole file up to
 * WINDOW_SIZE, else the most whole blocks in WINDOW_SIZE and at least one, so the check of a
 * window never needs a block it does not hold, whatever the record's block size; a read that
 * reaches past a window is served from the windows it meets in turn.
 * Readers (the handles that share the file) reading it at different places keep windows of
 * their own, so they do not evict each other's at every block: a reader that reads past its
 * windows moves its own, else takes one no reader holds (a closed reader's), else a new one
 * while the windows stay within MAX_WINDOW_SIZE bytes together. Where a window of one block
 * above WINDOW_SIZE no longer fits, a reader gets a part of WINDOW_SIZE of its block, loaded by
 * reading and checking that whole block. A reader that finds no room never takes another
 * reader's window (that would reload one at every block two readers ask for in turn): it reads
 * and checks just the blocks its request lies in, and keeps nothing of them.
 * Memory stays bounded: the windows of a file hold at most MAX_WINDOW_SIZE bytes, and at least
 * one window; a record whose window would exceed MAX_WINDOW_SIZE (a block that large, on a file
 * larger than WINDOW_SIZE) is refused.
 * Under every check type but skip (nothing reads back what a device wrote) the whole file is
 * checked when this is made and each window and read past them again as it loads: a device gets
 * only bytes that matched their checksums as this descriptor read them. Its owner serialises
 * the calls.
 */
class MostServedFile
{
public:
    /// Who reads: the owner's name for it, such as a MOST file handle.
    using Reader = uint32_t;
    /// The usual window: the whole file up to it, else the most whole blocks it holds; also the
    /// part of a larger block a reader gets where its whole block no longer fits.
    static constexpr uint64_t WINDOW_SIZE = 4194304;
    /// The largest window held, where one block exceeds WINDOW_SIZE: the bound of every
    /// payload the service holds in memory whole, and of the windows of one file together.
    static constexpr uint64_t MAX_WINDOW_SIZE = 67108864;

    /// Takes the descriptor. std::runtime_error (std::out_of_range for a checksum the record
    /// lacks) when the record cannot be served or the file does not match it.
    MostServedFile(int fd, const checksum::CheckSumData& record);
    MostServedFile(const MostServedFile&) = delete;
    MostServedFile& operator=(const MostServedFile&) = delete;

    /// Copies up to length bytes from offset on to pTarget and returns their number: none at
    /// or past the record's size. Throws as the constructor for bytes that no longer match.
    uint64_t read(Reader reader, uint64_t offset, uint8_t* pTarget, uint64_t length);
    /// The reader reads no more: its windows are free for the others, its parts of blocks go.
    void forget(Reader reader);

    const checksum::CheckSumData& getRecord() const { return m_Record; }
    /// The windows held: none for an empty file, else one up to the bound.
    std::size_t windowCount() const { return m_Windows.size(); }
    /// The bytes the windows hold: at most MAX_WINDOW_SIZE.
    uint64_t windowBytes() const;
    /// The windows loaded from the file so far, the whole-file check's included.
    std::size_t windowLoads() const { return m_Loads; }
    /// The bytes read from the file so far, for windows, for the blocks of parts and for reads
    /// past the windows alike.
    uint64_t bytesLoaded() const { return m_BytesLoaded; }

private:
    struct Window
    {
        Window(uint64_t size, bool isPart);

        std::vector<uint8_t> bytes;
        bool part; // a part of one block, not whole blocks
        uint64_t offset = 0;
        uint64_t length = 0;          // 0: nothing loaded
        std::optional<Reader> reader; // whose it is; none: free for any
        uint64_t lastUse = 0;         // the value of m_Uses then
    };

    /// The window that holds position for reader, loaded when none does; none when the reader
    /// finds no room for one.
    Window* windowAt(Reader reader, uint64_t position);
    /// The window reader loads next; none when there is no room.
    Window* spareWindow(Reader reader);
    /// Loads window so that it holds position: whole blocks, or for a part the WINDOW_SIZE
    /// bytes of its block around position. Checked unless the type is skip.
    void load(Window& window, uint64_t position);
    /// Reads length bytes at offset into pTarget through the whole blocks they lie in, each
    /// checked unless the type is skip.
    void readThroughBlocks(uint64_t offset, uint8_t* pTarget, uint64_t length);

    const checksum::CheckSumData m_Record;
    const bool m_Checked;
    checksum::CheckSumFileStream m_Stream;
    const uint64_t m_WindowSize;
    std::vector<Window> m_Windows;
    uint64_t m_Uses = 0;
    std::size_t m_Loads = 0;
    uint64_t m_BytesLoaded = 0;
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
