#ifndef KARVEX_DEVICES_LOCAL_POWERCONTROLLERFRAMES_H
#define KARVEX_DEVICES_LOCAL_POWERCONTROLLERFRAMES_H

#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/types/SmartPtr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

/**
 * The frames between the service and the power-management controller, for the device and
 * the controller stand-in alike.
 *
 * A request is the command byte and a 16-bit offset, high byte first, counted from the start
 * of the update area (AREA_START in the controller's 64 KiB memory); a write adds the 8 data
 * bytes. A reply starts with three bytes of its own (REPLY_STATUS_OK and the length of the
 * data, high byte first; the service does not read them), repeats the first three bytes of
 * the request it answers and carries its data from REPLY_DATA_OFFSET on.
 *
 *   write    01 hi lo d0..d7   no data
 *   read     02 hi lo          the 8 bytes at the offset
 *   erase    04 hi 00          no data; erases the sector of SECTOR_SIZE bytes at the offset
 *   version  08 00 00          the version text
 */
struct PowerControllerFrames
{
    /// Both carry a frame and an int: the frame's length in a request, unused in a reply.
    static constexpr uint32_t ORVEVENT_POWERC_REQUEST = 0x08090577;
    static constexpr uint32_t ORVEVENT_POWERC_RESPONSE = 0x08090677;

    static constexpr uint8_t COMMAND_WRITE = 0x01;
    static constexpr uint8_t COMMAND_READ = 0x02;
    static constexpr uint8_t COMMAND_ERASE = 0x04;
    static constexpr uint8_t COMMAND_VERSION = 0x08;

    static constexpr size_t HEAD_SIZE = 3;
    static constexpr size_t WRITE_FRAME_SIZE = HEAD_SIZE + 8;
    static constexpr size_t REPLY_HEAD_OFFSET = 3;
    static constexpr size_t REPLY_DATA_OFFSET = REPLY_HEAD_OFFSET + HEAD_SIZE;
    static constexpr uint8_t REPLY_STATUS_OK = 0x00;

    /// The controller's memory, as a firmware file's record addresses index it.
    static constexpr uint32_t IMAGE_SIZE = 0x10000;
    static constexpr uint32_t AREA_START = 0xBB00;
    static constexpr uint32_t AREA_SIZE = 0x3F00;
    static constexpr uint32_t BLOCK_SIZE = 8;
    static constexpr uint32_t SECTOR_SIZE = 0x300;
    static constexpr uint32_t SECTOR_COUNT = AREA_SIZE / SECTOR_SIZE;
    /// The first block of the area: written last, it marks the firmware valid.
    static constexpr std::array<uint8_t, BLOCK_SIZE> VALID_MARK{0x55, 0xFF, 0x00, 0x00,
                                                                0x00, 0x00, 0x00, 0x00};
};

using PowerControllerFrame = orv::common::types::SmartPtr<std::vector<unsigned char>>;
/// The event of ORVEVENT_POWERC_REQUEST and of ORVEVENT_POWERC_RESPONSE.
using PowerControllerEvent = orv::communication::event::OrvTemplateEvent2<PowerControllerFrame, int>;

} // namespace orv::velmora::system::swdownload::device

#endif
