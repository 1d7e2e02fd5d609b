#ifndef KARVEX_DEVICES_COCONTROLLER_INTELHEXFRAMES_H
#define KARVEX_DEVICES_COCONTROLLER_INTELHEXFRAMES_H

#include "devices/cocontroller/api/CoControllerFrames.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

/**
 * The write frames of the proximity controller from Intel HEX text: one frame per data
 * record, in file order, until the end record; characters between records are skipped and
 * record checksums are not checked (the text was deciphered and its file checked before).
 *
 * A record holds at most FRAME_DATA_BYTES bytes; its frame is padded to that size, except
 * the record that reaches the end of the 16-bit address space, after which a record may hold
 * no more bytes than that one. Refused with std::runtime_error: a count of 0 or above the
 * maximum ("wrong frame size"), a record that runs past the address space, extended address
 * records (the frames carry 16-bit addresses only), a hex field with another character;
 * with std::out_of_range: a record cut off by the end of the text. More frames than a 16-bit
 * count holds are refused. The last byte of an odd count goes in a word whose high byte is
 * 0xFF, the value of erased flash.
 */
class IntelHexFrames
{
public:
    static constexpr uint32_t MAX_FRAMES = 0xFFFF;

    static std::vector<CoControllerFrame> framesOf(const std::vector<uint8_t>& text);
};

} // namespace orv::velmora::system::swdownload::device

#endif
