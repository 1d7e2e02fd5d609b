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
 * windows moves the one it used least recently, else takes one no reader holds (a closed
 * reader's), else a new one, and only when the file holds all it may, the one any reader used
 * least recently.
 * Memory stays bounded: a file holds at most MAX_WINDOWS windows and at most MAX_WINDOW_SIZE
 * bytes of them, and at least one; a record whose window would exceed MAX_WINDOW_SIZE (a block
 * that large, on a file larger than WINDOW_SIZE) is refused.
 * Under every check type but skip (nothing reads back what a device wrote) the whole file is
 * checked when this is made and each window again as it loads: a device gets only bytes that
 * matched their checksums as this descriptor read them. Its owner serialises the calls.
 */
class MostServedFile
{
public:
    /// Who reads: the owner's name for it, such as a MOST file handle.
    using Reader = uint32_t;
    /// The usual window: the whole file up to it, else the most whole blocks it holds.
    static constexpr uint64_t WINDOW_SIZE = 4194304;
    /// The largest window held, where one block exceeds WINDOW_SIZE: the bound of every
    /// payload the service holds in memory whole, and of the windows of one file together.
    static constexpr uint64_t MAX_WINDOW_SIZE = 67108864;
    /// The most windows of one file, for as many readers apart.
    static constexpr std::size_t MAX_WINDOWS = 4;

    /// Takes the descriptor. std::runtime_error (std::out_of_range for a checksum the record
    /// lacks) when the record cannot be served or the file does not match it.
    MostServedFile(int fd, const checksum::CheckSumData& record);
    MostServedFile(const MostServedFile&) = delete;
    MostServedFile& operator=(const MostServedFile&) = delete;

    /// Copies up to length bytes from offset on to pTarget and returns their number: none at
    /// or past the record's size. Throws as the constructor for a window that no longer matches.
    uint64_t read(Reader reader, uint64_t offset, uint8_t* pTarget, uint64_t length);
    /// The reader reads no more: its windows are free for the others.
    void forget(Reader reader);

    const checksum::CheckSumData& getRecord() const { return m_Record; }
    /// The windows held: none for an empty file, else one up to the bound.
    std::size_t windowCount() const { return m_Windows.size(); }
    /// The windows loaded from the file so far, the whole-file check's included.
    std::size_t windowLoads() const { return m_Loads; }

private:
    struct Window
    {
        explicit Window(uint64_t size);

        std::vector<uint8_t> bytes;
        uint64_t offset = 0;
        uint64_t length = 0;          // 0: nothing loaded
        std::optional<Reader> reader; // the last to read it; none: free for any
        uint64_t lastUse = 0;         // the value of m_Uses then
    };

    /// The window that holds position for reader, loaded when none does.
    Window& windowAt(Reader reader, uint64_t position);
    /// The window reader loads next.
    Window& spareWindow(Reader reader);
    /// Loads window from offset, a multiple of the block size, checked unless the type is skip.
    void load(Window& window, uint64_t offset);

    const checksum::CheckSumData m_Record;
    const bool m_Checked;
    checksum::CheckSumFileStream m_Stream;
    const uint64_t m_WindowSize;
    const std::size_t m_WindowLimit;
    std::vector<Window> m_Windows;
    uint64_t m_Uses = 0;
    std::size_t m_Loads = 0;
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
