#ifndef ORV_VELMORA_SYSTEM_SWDOWNLOAD_MEDIA_VOLUMEMANAGEMENTEVENT_H
#define ORV_VELMORA_SYSTEM_SWDOWNLOAD_MEDIA_VOLUMEMANAGEMENTEVENT_H

#include "bus/event/OrvTemplateEvent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::media
{

/**
 * A medium the media service announces: its medium id, then its mount points in the order
 * they are to be tried (possibly none). On the wire: event id, medium id, the count of mount
 * points and each as a counted string, all ints four bytes little-endian.
 */
using VolumeManagementEvent =
    orv::communication::event::OrvTemplateEvent2<unsigned int, std::vector<std::string>>;

// The volume-management events of the media service, and the request that makes it announce
// every medium it has as present.
namespace MediaEvents
{
constexpr uint32_t MEDIUM_ADDED = 0x6000001;
constexpr uint32_t MEDIUM_REMOVED = 0x6000002;
constexpr uint32_t MEDIUM_PRESENT = 0x6000003;
constexpr uint32_t MEDIUM_CHECK = 0x6000004;
constexpr uint32_t MEDIUM_FAILED = 0x6000005;
/// A bare event: the id alone.
constexpr uint32_t MEDIA_REQUEST = 0x6001000;

/// The five announcements, in the order the service's receiver registers them.
constexpr uint32_t RECEIVED[] = {MEDIUM_ADDED, MEDIUM_REMOVED, MEDIUM_FAILED, MEDIUM_CHECK, MEDIUM_PRESENT};
constexpr int RECEIVED_COUNT = sizeof RECEIVED / sizeof RECEIVED[0];

constexpr bool isAnnouncement(uint32_t id)
{
    return id >= MEDIUM_ADDED && id <= MEDIUM_FAILED;
}
} // namespace MediaEvents

// Medium ids as the media service assigns them. Only their low 16 bits tell media apart.
namespace Media
{
constexpr uint32_t SD_1 = 1;
constexpr uint32_t INTERNAL_DRIVE = 2;
constexpr uint32_t USB_FS = 3;
constexpr uint32_t NETWORK = 4;
constexpr uint32_t OTA = 5;
constexpr uint32_t SD_2 = 0x0101;

constexpr uint32_t keyOf(uint32_t mediumId)
{
    return mediumId & 0xFFFFu;
}
} // namespace Media

} // namespace orv::velmora::system::swdownload::media

#endif
