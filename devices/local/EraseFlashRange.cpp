/*
 * Erases the run of flash blocks that covers a byte range, one after another, reporting progress
 * before each erase and 80 at the end.
 */
#include "devices/local/EraseFlashRange.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "devices/local/FlashDriverAdapter.h"

namespace orv::velmora::system::swdownload::device
{

void eraseFlashRange(FlashDriverAdapter& adapter, progress::IDownloadStatusTracker& tracker, uint32_t offset,
                     uint32_t length)
{
    const uint32_t blockSize = adapter.getBlockSize();
    if (!adapter.isEraseRequired() || blockSize == 0 || length == 0)
    {
        return;
    }
    const uint32_t first = offset / blockSize;
    // Summed in 64 bits so offset + length cannot wrap; with 0x20000 blocks, offset 0x20000 and
    // length 0x20001 give first 1 and end 3.
    const uint32_t end = static_cast<uint32_t>((uint64_t(offset) + length - 1) / blockSize + 1);
    const uint32_t count = end - first;
    for (uint32_t block = first, k = 0; block < end; ++block, ++k)
    {
        tracker.updateProgress(k * 80.0 / count);
        adapter.erase(block);
    }
    tracker.updateProgress(80.0);
}

} // namespace orv::velmora::system::swdownload::device
