#ifndef KARVEX_DEVICES_COCONTROLLER_API_PROXIMITYCONTROLLERCOMMANDS_H
#define KARVEX_DEVICES_COCONTROLLER_API_PROXIMITYCONTROLLERCOMMANDS_H

#include <cstdint>

namespace orv::velmora::system::swdownload::device
{

/**
 * The commands of the proximity controller, for the device and the controller stand-in
 * alike. A request is REQUEST, the command and three parameter bytes (a write carries the
 * frame's payload after them); an answer is ANSWER, the command and its data.
 *
 *   B4 01 00 00 00   flash-reset step 1      B5 01
 *   B4 03 00 00 00   flash-reset step 2      B5 03
 *   B4 06 00 00 00   flash-reset step 3      B5 06
 *   B4 07 00 00 00   flash-reset step 4      B5 07
 *   B4 04 AH AL N p0..pN-1  write a frame    B5 04
 *   B4 05 AH AL N    read a frame back       B5 05 p0..pN-1
 *   B4 02 00 00 00   re-initialisation 1     B5 02
 *   B4 08 00 00 00   re-initialisation 2     B5 08
 *   B4 09 00 00 00   ready?                  B5 09 01
 *   0C               software version        0D major minor
 *
 * The payload holds one 3-byte code word per 16-bit data word (codeWordOf), most significant
 * byte first; PADDING_WORD fills a frame up to FRAME_DATA_BYTES data bytes.
 */
struct ProximityControllerCommands
{
    static constexpr uint8_t REQUEST = 0xB4;
    static constexpr uint8_t ANSWER = 0xB5;
    static constexpr uint8_t FLASH_RESET_STEP1 = 0x01;
    static constexpr uint8_t REINIT_STEP1 = 0x02;
    static constexpr uint8_t FLASH_RESET_STEP2 = 0x03;
    static constexpr uint8_t WRITE_FRAME = 0x04;
    static constexpr uint8_t READ_FRAME = 0x05;
    static constexpr uint8_t FLASH_RESET_STEP3 = 0x06;
    static constexpr uint8_t FLASH_RESET_STEP4 = 0x07;
    static constexpr uint8_t REINIT_STEP2 = 0x08;
    static constexpr uint8_t READY = 0x09;
    static constexpr uint8_t READY_YES = 0x01;
    static constexpr uint8_t SOFTWARE_VERSION = 0x0C;
    static constexpr uint8_t SOFTWARE_VERSION_REPLY = 0x0D;

    /// Bytes of a request before a write's payload; the payload length is its last byte.
    static constexpr uint32_t HEAD_SIZE = 5;
    static constexpr uint32_t LENGTH_AT = 4;
    static constexpr uint32_t FRAME_DATA_BYTES = 16;
    static constexpr uint32_t CODE_WORD_BYTES = 3;
    static constexpr uint32_t PADDING_WORD = 0x3FFFFF;
    static constexpr uint32_t ADDRESS_SPACE = 0x10000;

    /// The 22-bit code word of a data word: the word over a CRC-6 (polynomial 0x5F, MSB first).
    static constexpr uint32_t codeWordOf(uint16_t word)
    {
        uint32_t v = static_cast<uint32_t>(word) << 6;
        for (int bit = 0; bit < 16; ++bit)
        {
            if (v > 0x1FFFFF)
            {
                v ^= 0x2F8000;
            }
            v *= 2;
        }
        return (static_cast<uint32_t>(word) << 6) | ((v >> 16) & 0x3F);
    }
};

} // namespace orv::velmora::system::swdownload::device

#endif
