/*
 * Turns Intel HEX text into write frames in one forward pass over the characters. Each data record
 * is checked for its size and address range, then its bytes are paired into code words behind a
 * five-byte header of request, command, address and length. The limit on a record's size is
 * carried from one data record to the next, so the order of the records matters. A refusal leaves
 * by exception, and the frames built up to then are dropped with it.
 */
#include "devices/cocontroller/IntelHexFrames.h"

#include "devices/cocontroller/api/ProximityControllerCommands.h"
#include "foundation/TextUtils.h"
#include "platform/common/logging/Logger.h"

#include <stdexcept>
#include <string>

namespace orv::velmora::system::swdownload::device
{

using Commands = ProximityControllerCommands;

namespace
{
constexpr uint32_t TYPE_DATA = 0;
constexpr uint32_t TYPE_END = 1;
constexpr uint32_t TYPE_EXTENDED_SEGMENT = 2;
constexpr uint32_t TYPE_EXTENDED_LINEAR = 4;
// Offsets in a record from its ':'.
constexpr size_t COUNT_AT = 1;
constexpr size_t ADDRESS_AT = 3;
constexpr size_t TYPE_AT = 7;
constexpr size_t DATA_AT = 9;
constexpr size_t CHECKSUM_DIGITS = 2;

// Appends the low 24 bits of the code word, highest byte first: 0x012345 becomes 01 23 45.
void appendCodeWord(std::vector<unsigned char>& frame, uint32_t codeWord)
{
    frame.push_back(static_cast<unsigned char>(codeWord >> 16));
    frame.push_back(static_cast<unsigned char>(codeWord >> 8));
    frame.push_back(static_cast<unsigned char>(codeWord));
}
} // namespace

std::vector<CoControllerFrame> IntelHexFrames::framesOf(const std::vector<uint8_t>& data)
{
    const char* const pText = reinterpret_cast<const char*>(data.data());
    const size_t size = data.size();
    // Every field is read only after this check, so nothing past the text is touched.
    const auto field = [&](size_t at, unsigned digits)
    {
        if (at + digits > size)
        {
            throw std::out_of_range("Intel HEX record is cut off at byte " + std::to_string(at));
        }
        return utils::asciiHexToBin(pText + at, digits);
    };
    std::vector<CoControllerFrame> frames;
    // Serves both as the largest count accepted and as the size a frame is padded to; each
    // accepted data record sets it anew for the frame being built and the check of the next one.
    uint32_t maximum = Commands::FRAME_DATA_BYTES;
    size_t i = 0;
    while (i < size)
    {
        if (pText[i] != ':')
        {
            ++i;
            continue;
        }
        // The type is read before the count, so an end record stops the pass without its other
        // fields being looked at.
        const uint32_t type = field(i + TYPE_AT, 2);
        if (type == TYPE_END)
        {
            break;
        }
        const uint32_t count = field(i + COUNT_AT, 2);
        // Two characters per data byte: a count of 16 puts the next record 9 + 32 + 2 = 43
        // characters after this ':'.
        const size_t next = i + DATA_AT + 2 * count + CHECKSUM_DIGITS;
        if (type == TYPE_EXTENDED_SEGMENT || type == TYPE_EXTENDED_LINEAR)
        {
            throw std::runtime_error("Intel HEX record at byte " + std::to_string(i) +
                                     " moves the address beyond 64 KiB");
        }
        if (type != TYPE_DATA)
        {
            // Start addresses place no data.
            i = next;
            continue;
        }
        const uint32_t address = field(i + ADDRESS_AT, 4);
        if (count == 0 || count > maximum)
        {
            orv::common::logging::Logger("orv.system.zuru.device.prox")
                << 5 << "Wrong frame size " << count << "(max. " << maximum << ")";
            throw std::runtime_error("wrong frame size");
        }
        if (address + count > Commands::ADDRESS_SPACE)
        {
            throw std::runtime_error("Intel HEX record at byte " + std::to_string(i) + " runs past 64 KiB");
        }
        if (frames.size() >= MAX_FRAMES)
        {
            throw std::runtime_error("Intel HEX file has more than 65535 data records");
        }
        // The record that reaches the end of the address space is sent as it is.
        maximum = address + count < Commands::ADDRESS_SPACE ? Commands::FRAME_DATA_BYTES : count;
        // Rounds up so that an odd last byte gets a word: 3 bytes at 0xFFFD reach the end of the
        // space and give (3 + 1) / 2 = 2 words.
        const uint32_t words = (maximum + 1) / 2;
        CoControllerFrame frame = CoControllerFrames::frameOf(
            {Commands::REQUEST, Commands::WRITE_FRAME, static_cast<uint8_t>(address >> 8),
             static_cast<uint8_t>(address), static_cast<uint8_t>(words * Commands::CODE_WORD_BYTES)});
        for (uint32_t word = 0; word < words; ++word)
        {
            const uint32_t at = 2 * word;
            if (at >= count)
            {
                appendCodeWord(*frame, Commands::PADDING_WORD);
                continue;
            }
            // The low byte comes first in the text: "3412" gives 0x34 | 0x12 << 8 = 0x1234.
            const uint32_t lowByte = field(i + DATA_AT + 2 * at, 2);
            const uint32_t highByte = at + 1 < count ? field(i + DATA_AT + 2 * at + 2, 2) : 0xFF;
            appendCodeWord(*frame, Commands::codeWordOf(static_cast<uint16_t>(lowByte | (highByte << 8))));
        }
        frames.push_back(frame);
        i = next;
    }
    return frames;
}

} // namespace orv::velmora::system::swdownload::device
