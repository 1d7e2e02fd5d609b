#ifndef KARVEX_DEVICES_MOST_MOSTSERVEDFILE_H
#define KARVEX_DEVICES_MOST_MOSTSERVEDFILE_H

#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::device::most
{

/**
 * One file a MOST device reads at positions of its choosing: the record's bytes of one
 * descriptor, served from a window of whole checksum blocks. The window is the whole file up
 * to WINDOW_SIZE, else the most whole blocks in WINDOW_SIZE and at least one, so the check of a
 * window never needs a block it does not hold, whatever the record's block size; a read that
 * reaches past the window is served from the windows it meets in turn. One window per file,
 * whatever reads it: handles that share the file and read it far apart reload it in turn, each
 * load checked again. Memory stays bounded:
 * a record whose window would exceed MAX_WINDOW_SIZE (a block that large, on a file larger
 * than WINDOW_SIZE) is refused.
 * Under every check type but skip (nothing reads back what a device wrote) the whole file is
 * checked when this is made and each window again as it loads: a device gets only bytes that
 * matched their checksums as this descriptor read them. Its owner serialises the calls.
 */
class MostServedFile
{
public:
    /// The usual window: the whole file up to it, else the most whole blocks it holds.
    static constexpr uint64_t WINDOW_SIZE = 4194304;
    /// The largest window held, where one block exceeds WINDOW_SIZE: the bound of every
    /// payload the service holds in memory whole.
    static constexpr uint64_t MAX_WINDOW_SIZE = 67108864;

    /// Takes the descriptor. std::runtime_error (std::out_of_range for a checksum the record
    /// lacks) when the record cannot be served or the file does not match it.
    MostServedFile(int fd, const checksum::CheckSumData& record);
    MostServedFile(const MostServedFile&) = delete;
    MostServedFile& operator=(const MostServedFile&) = delete;

    /// Copies up to length bytes from offset on to pTarget and returns their number: none at
    /// or past the record's size. Throws as the constructor for a window that no longer matches.
    uint64_t read(uint64_t offset, uint8_t* pTarget, uint64_t length);

    const checksum::CheckSumData& getRecord() const { return m_Record; }
    /// The windows held: one, none for an empty file.
    std::size_t windowCount() const { return m_Window.empty() ? 0 : 1; }

private:
    /// The window from offset, a multiple of the block size, checked unless the type is skip.
    void load(uint64_t offset);

    const checksum::CheckSumData m_Record;
    const bool m_Checked;
    checksum::CheckSumFileStream m_Stream;
    std::vector<uint8_t> m_Window;
    uint64_t m_WindowOffset = 0;
    uint64_t m_WindowLength = 0; // 0: nothing loaded
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
