/*
 * Builds and parses the byte frames exchanged with the display, without keeping any state. A
 * request starts with its command byte and an answer with answerOf of that command; 16-bit fields
 * go low byte first. The builders and readers mirror each other, so a change of layout must be
 * made in both. A reader returns nullopt unless the length, the command and the other fields it
 * checks fit exactly, and it checks the length before it indexes.
 */
#include "devices/can/api/AbtCanFrames.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>

namespace orv::velmora::system::swdownload::device::abt
{

namespace
{
using Bytes = AbtCanFrames::Bytes;

// Low byte first: 0x1234 is appended as 34 12.
void put16(Bytes& frame, uint16_t value)
{
    frame.push_back(static_cast<uint8_t>(value & 0xFF));
    frame.push_back(static_cast<uint8_t>(value >> 8));
}

// Does no bounds check, so the caller must have made sure that at + 1 lies inside the frame.
uint16_t get16(const Bytes& frame, size_t at)
{
    return static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8));
}

// A frame of its head, the bytes of [first, last) and as many zero bytes as tail, sized once and
// filled in place: growing a short frame by insert makes GCC's optimiser warn (-Warray-bounds)
// about the copy it inlines.
template <typename Iterator>
Bytes frameOf(std::initializer_list<uint8_t> head, Iterator first, Iterator last, size_t tail)
{
    // The zero fill supplies the tail bytes. The inner copy returns the position just after the
    // head, where the outer one goes on; one head byte, three data bytes and a tail of 1 give five
    // bytes.
    Bytes frame(head.size() + static_cast<size_t>(std::distance(first, last)) + tail, 0);
    std::copy(first, last, std::copy(head.begin(), head.end(), frame.begin()));
    return frame;
}

// The size test comes first and guards answer[0], so minimum must be at least 1. Callers choose it
// large enough to cover their length field too.
bool starts(const Bytes& answer, uint8_t command, size_t minimum)
{
    return answer.size() >= minimum && answer[0] == AbtCanFrames::answerOf(command);
}
} // namespace

// The length field has 16 bits, so data must stay below 65536 bytes. Page and length are the four
// bytes readEchoResult expects back; the data itself is not echoed.
Bytes AbtCanFrames::writePage(uint16_t page, const Bytes& data)
{
    Bytes frame{WRITE_PAGE};
    put16(frame, page);
    put16(frame, static_cast<uint16_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

Bytes AbtCanFrames::readPage(uint16_t first, uint16_t page, uint16_t length)
{
    Bytes frame{READ_PAGE};
    put16(frame, first);
    put16(frame, page);
    put16(frame, length);
    return frame;
}

// Unlike writePage, the length is a single byte, so one frame describes at most 255 bytes of data.
Bytes AbtCanFrames::writeEeprom(uint16_t address, const Bytes& data)
{
    Bytes frame{WRITE_EEPROM};
    put16(frame, address);
    frame.push_back(static_cast<uint8_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

Bytes AbtCanFrames::readEeprom(uint16_t address, uint8_t length)
{
    Bytes frame{READ_EEPROM};
    put16(frame, address);
    frame.push_back(length);
    return frame;
}

// Carries no length field; the text simply runs to the end of the frame.
Bytes AbtCanFrames::writePartNumber(const std::string& partNumber)
{
    return frameOf({WRITE_PART_NUMBER}, partNumber.begin(), partNumber.end(), 0);
}

// Without a selector the frame is the command alone. A selector of 0 is still sent, so it differs
// from none.
Bytes AbtCanFrames::tRecord(std::optional<uint8_t> selector)
{
    Bytes frame{T_RECORD};
    if (selector)
    {
        frame.push_back(*selector);
    }
    return frame;
}

// One command byte, four 16-bit fields and a closing zero make the ten bytes readPageInfo insists
// on.
Bytes AbtCanFrames::pageInfoAnswer(const AbtPageInformation& info)
{
    Bytes frame{answerOf(PAGE_INFO)};
    put16(frame, info.pageSize);
    put16(frame, info.pageCount);
    put16(frame, info.firstPage);
    put16(frame, info.lastPage);
    frame.push_back(0);
    return frame;
}

Bytes AbtCanFrames::hwVariantAnswer(const std::array<uint8_t, HW_VARIANT_SIZE>& variant)
{
    return frameOf({answerOf(HW_VARIANT), static_cast<uint8_t>(HW_VARIANT_SIZE)}, variant.begin(),
                   variant.end(), 1);
}

// The text "1.2" becomes the answer byte, 03, 31 2e 32 and 00. The length is one byte, so text
// must not exceed 255 characters.
Bytes AbtCanFrames::versionAnswer(uint8_t command, const std::string& text)
{
    return frameOf({answerOf(command), static_cast<uint8_t>(text.size())}, text.begin(), text.end(), 1);
}

// Repeats the given number of bytes after the request's command, then adds the result. A request
// that is too short is padded with zeros, and an empty one is answered as command 0. For
// readEchoResult to accept the answer, echoed must be 4 for WRITE_PAGE and 3 otherwise.
Bytes AbtCanFrames::echoAnswer(const Bytes& request, size_t echoed, uint8_t result)
{
    Bytes frame{answerOf(request.empty() ? 0 : request[0])};
    for (size_t i = 1; i <= echoed; ++i)
    {
        frame.push_back(i < request.size() ? request[i] : 0);
    }
    frame.push_back(result);
    return frame;
}

Bytes AbtCanFrames::readPageAnswer(uint16_t first, uint16_t page, const Bytes& data)
{
    Bytes frame{answerOf(READ_PAGE)};
    put16(frame, first);
    put16(frame, page);
    put16(frame, static_cast<uint16_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0);
    return frame;
}

Bytes AbtCanFrames::readEepromAnswer(uint16_t address, const Bytes& data)
{
    Bytes frame{answerOf(READ_EEPROM)};
    put16(frame, address);
    frame.push_back(static_cast<uint8_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0);
    return frame;
}

// Shares its first byte with readEepromAnswer but has neither address nor length, so the receiving
// side must know from its own request which reader to use.
Bytes AbtCanFrames::partNumberAnswer(const std::string& partNumber)
{
    return frameOf({answerOf(READ_EEPROM)}, partNumber.begin(), partNumber.end(), 1);
}

Bytes AbtCanFrames::tRecordAnswer(const std::array<uint8_t, T_RECORD_SIZE>& record)
{
    return frameOf({answerOf(T_RECORD)}, record.begin(), record.end(), 1);
}

// Returns any result byte, zero or not, and leaves its meaning to the caller; nullopt means only
// that the frame does not answer this command.
std::optional<uint8_t> AbtCanFrames::readResult(uint8_t command, const Bytes& answer)
{
    if (answer.size() != 2 || answer[0] != answerOf(command))
    {
        return std::nullopt;
    }
    return answer[1];
}

// The state must come back unchanged, so an answer about another state is not taken for this one.
std::optional<uint8_t> AbtCanFrames::readDisplayStateResult(uint8_t state, const Bytes& answer)
{
    if (answer.size() != 3 || answer[0] != answerOf(DISPLAY_STATE) || answer[1] != state)
    {
        return std::nullopt;
    }
    return answer[2];
}

std::optional<uint8_t> AbtCanFrames::readEchoResult(const Bytes& request, const Bytes& answer)
{
    if (request.empty())
    {
        return std::nullopt;
    }
    // WRITE_PAGE echoes a 16-bit page and a 16-bit length, four bytes; the other case, as in
    // writeEeprom, a 16-bit address and a one-byte length, three. The answers are therefore six
    // and five bytes long.
    const size_t echoed = request[0] == WRITE_PAGE ? 4 : 3;
    // Both sizes are tested before std::equal, which would otherwise read past a short request or
    // answer.
    if (answer.size() != echoed + 2 || request.size() < echoed + 1 || answer[0] != answerOf(request[0]) ||
        !std::equal(request.begin() + 1, request.begin() + 1 + static_cast<long>(echoed), answer.begin() + 1))
    {
        return std::nullopt;
    }
    return answer.back();
}

std::optional<AbtPageInformation> AbtCanFrames::readPageInfo(const Bytes& answer)
{
    if (answer.size() != 10 || answer[0] != answerOf(PAGE_INFO) || answer[9] != 0)
    {
        return std::nullopt;
    }
    return AbtPageInformation{get16(answer, 1), get16(answer, 3), get16(answer, 5), get16(answer, 7)};
}

std::optional<std::array<uint8_t, AbtCanFrames::HW_VARIANT_SIZE>>
AbtCanFrames::readHwVariant(const Bytes& answer)
{
    // Index 8 is the closing byte only while HW_VARIANT_SIZE is 6, so a change of that size must
    // move the index too.
    if (answer.size() != HW_VARIANT_SIZE + 3 || answer[0] != answerOf(HW_VARIANT) ||
        answer[1] != HW_VARIANT_SIZE || answer[8] != 0)
    {
        return std::nullopt;
    }
    std::array<uint8_t, HW_VARIANT_SIZE> variant{};
    std::copy_n(answer.begin() + 2, HW_VARIANT_SIZE, variant.begin());
    return variant;
}

std::optional<Bytes> AbtCanFrames::readVersion(uint8_t command, const Bytes& answer)
{
    // The minimum of 4 demands at least one byte of text: an answer built from an empty string has
    // three bytes and is refused.
    if (!starts(answer, command, 4) || answer.size() != static_cast<size_t>(answer[1]) + 3 ||
        answer.back() != 0)
    {
        return std::nullopt;
    }
    return Bytes(answer.begin() + 2, answer.end() - 1);
}

std::optional<uint8_t> AbtCanFrames::readMode(const Bytes& answer)
{
    if (answer.size() != 3 || answer[0] != answerOf(BOLO_MODE) || answer[2] != 0)
    {
        return std::nullopt;
    }
    return answer[1];
}

std::optional<Bytes> AbtCanFrames::readPageData(const Bytes& answer)
{
    // The fixed part takes eight bytes: command, three 16-bit fields and the closing zero. A
    // length of 0 therefore passes and yields empty data, which differs from nullopt.
    if (!starts(answer, READ_PAGE, 8) || answer.size() != static_cast<size_t>(get16(answer, 5)) + 8 ||
        answer.back() != 0)
    {
        return std::nullopt;
    }
    return Bytes(answer.begin() + 7, answer.end() - 1);
}

std::optional<Bytes> AbtCanFrames::readEepromData(const Bytes& answer)
{
    // The one-byte length sits at index 3, behind the address. Ten data bytes need an answer of
    // exactly 15.
    if (!starts(answer, READ_EEPROM, 5) || answer.size() != static_cast<size_t>(answer[3]) + 5 ||
        answer.back() != 0)
    {
        return std::nullopt;
    }
    return Bytes(answer.begin() + 4, answer.end() - 1);
}

std::optional<std::string> AbtCanFrames::readPartNumber(const Bytes& answer)
{
    // With no length field in the frame, the fixed PART_NUMBER_SIZE is the only check on where the
    // text ends.
    if (answer.size() != PART_NUMBER_SIZE + 2 || answer[0] != answerOf(READ_EEPROM) || answer.back() != 0)
    {
        return std::nullopt;
    }
    return std::string(answer.begin() + 1, answer.end() - 1);
}

std::optional<std::array<uint8_t, AbtCanFrames::T_RECORD_SIZE>> AbtCanFrames::readTRecord(const Bytes& answer)
{
    if (answer.size() != T_RECORD_SIZE + 2 || answer[0] != answerOf(T_RECORD) || answer.back() != 0)
    {
        return std::nullopt;
    }
    std::array<uint8_t, T_RECORD_SIZE> record{};
    std::copy_n(answer.begin() + 1, T_RECORD_SIZE, record.begin());
    return record;
}

// Shows at most limit bytes and does not mark a cut. The bytes 01 ab give "01 ab " with a trailing
// space.
std::string AbtCanFrames::dump(const Bytes& frame, size_t limit)
{
    std::string text;
    const size_t count = std::min(frame.size(), limit);
    for (size_t i = 0; i < count; ++i)
    {
        // Two digits, the space and the terminator fill the four characters exactly.
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02x ", frame[i]);
        text += hex;
    }
    return text;
}

} // namespace orv::velmora::system::swdownload::device::abt
