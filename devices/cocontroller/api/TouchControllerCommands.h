#ifndef KARVEX_DEVICES_COCONTROLLER_API_TOUCHCONTROLLERCOMMANDS_H
#define KARVEX_DEVICES_COCONTROLLER_API_TOUCHCONTROLLERCOMMANDS_H

#include <cstdint>

namespace orv::velmora::system::swdownload::device
{

/**
 * The commands of the touch controller. A request is REQUEST, the command and three
 * parameter bytes (a data block: the block's offset in its frame, high byte first, its byte
 * count and the bytes); an answer is ANSWER, the command and its data. Status reports are
 * answers of type STATUS with the status in byte 2.
 *
 *   B0 09 00 00 00   ready?                 B1 09 01
 *   B0 01 00 00 00   flash reset            B1 01, then status C0
 *   B0 08 00 00 00   command 08             B1 08, then status 80
 *   B0 04 oh ol n d.. data block            B1 04
 *   B0 05 00 00 00   end of frame           B1 05, then status 02, 04 (and 80 before the next frame)
 *   B0 03 00 00 00   boot loader state      B1 03 80
 *   B0 02 00 00 00   initialisation         B1 02
 *   0A               software version       0B major minor
 */
struct TouchControllerCommands
{
    static constexpr uint8_t REQUEST = 0xB0;
    static constexpr uint8_t ANSWER = 0xB1;
    static constexpr uint8_t FLASH_RESET = 0x01;
    static constexpr uint8_t INIT = 0x02;
    static constexpr uint8_t BLD_STATE = 0x03;
    static constexpr uint8_t DATA_BLOCK = 0x04;
    static constexpr uint8_t END_OF_FRAME = 0x05;
    static constexpr uint8_t STATUS = 0x07;
    static constexpr uint8_t COMMAND08 = 0x08;
    static constexpr uint8_t READY = 0x09;
    static constexpr uint8_t READY_YES = 0x01;
    static constexpr uint8_t STATUS_02 = 0x02;
    static constexpr uint8_t STATUS_04 = 0x04;
    static constexpr uint8_t STATUS_80 = 0x80;
    static constexpr uint8_t STATUS_C0 = 0xC0;
    static constexpr uint8_t SOFTWARE_VERSION = 0x0A;
    static constexpr uint8_t SOFTWARE_VERSION_REPLY = 0x0B;

    static constexpr uint32_t BLOCK_DATA_BYTES = 32;
    static constexpr uint32_t MAX_FRAME_SIZE = 276;
    static constexpr uint32_t MAX_FRAMES = 4096;
    static constexpr uint32_t MAX_PLAINTEXT = 0x40000;
};

} // namespace orv::velmora::system::swdownload::device

#endif
