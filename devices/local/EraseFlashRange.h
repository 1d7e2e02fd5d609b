#ifndef KARVEX_DEVICES_LOCAL_ERASEFLASHRANGE_H
#define KARVEX_DEVICES_LOCAL_ERASEFLASHRANGE_H

#include <cstdint>

namespace orv::velmora::system::swdownload::progress
{
class IDownloadStatusTracker;
}

namespace orv::velmora::system::swdownload::device
{

class FlashDriverAdapter;

/// Erases every block that holds a byte of [offset, offset + length) (length at least 1),
/// with progress 0 to 80; nothing at all for a flash that needs no erase.
void eraseFlashRange(FlashDriverAdapter& adapter, progress::IDownloadStatusTracker& tracker, uint32_t offset,
                     uint32_t length);

} // namespace orv::velmora::system::swdownload::device

#endif
