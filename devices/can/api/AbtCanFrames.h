#ifndef KARVEX_DEVICES_CAN_API_ABTCANFRAMES_H
#define KARVEX_DEVICES_CAN_API_ABTCANFRAMES_H

#include "bus/event/OrvTemplateEvent.h"
#include "devices/can/api/AbtExtCanFrames.h"
#include "devices/can/api/AbtPageInformation.h"
#include "platform/common/types/SmartPtr.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::abt
{

/**
 * The basic frames between the service and the display, for the product and the display
 * stand-in alike. A request starts with its command letter, the answer with that letter plus
 * ANSWER_OFFSET; 16-bit values go low byte first.
 *
 *   'I' 49                      89 size count first last (each lo hi) 00
 *   'H' 48                      88 06 v0..v5 00
 *   'v' 76 / 'V' 56             B6 / 96, n, n characters, 00
 *   'm' 6D                      AD mode 00
 *   'x' 'X' 'S' 'C' 'P'         command + 40, result ('P' sends 11 characters)
 *   'D' 44 state                84 state result
 *   'W' 57 page length data     97 page length result
 *   'R' 52 first page length    92 first page n data 00
 *   'w' 77 address n data       B7 address n result
 *   'r' 72 address length       B2 address n data 00     (EEPROM)
 *   'r' 72                      B2 11 characters 00      (part number)
 *   't' 74 [selector]           B4 10 bytes 00
 *
 * The builders make the frames; the readers take an answer apart and yield nothing for one
 * of the wrong form, reading only within the frame.
 */
struct AbtCanFrames
{
    using Bytes = std::vector<uint8_t>;

    /// Both carry the frame and its length (unused on receipt).
    static constexpr uint32_t ORVEVENT_ABT_FROM_DISPLAY = 0x08090417;
    static constexpr uint32_t ORVEVENT_ABT_TO_DISPLAY = 0x08090418;

    static constexpr uint8_t ANSWER_OFFSET = 0x40;
    /// The display asks for the last extended message again.
    static constexpr uint8_t RESEND_REQUEST = AbtExtCanFrames::RESEND_REQUEST;
    static constexpr uint8_t MOST_STABLE = AbtExtCanFrames::MOST_STABLE;

    static constexpr uint8_t PAGE_INFO = 'I';
    static constexpr uint8_t HW_VARIANT = 'H';
    static constexpr uint8_t APP_VERSION = 'v';
    static constexpr uint8_t BOLO_VERSION = 'V';
    static constexpr uint8_t BOLO_MODE = 'm';
    static constexpr uint8_t ENTER_BOLO = 'x';
    static constexpr uint8_t EXIT_BOLO = 'X';
    static constexpr uint8_t SET_SIGNATURE = 'S';
    static constexpr uint8_t CLEAR_SIGNATURE = 'C';
    static constexpr uint8_t DISPLAY_STATE = 'D';
    static constexpr uint8_t WRITE_PAGE = 'W';
    static constexpr uint8_t READ_PAGE = 'R';
    static constexpr uint8_t WRITE_EEPROM = 'w';
    static constexpr uint8_t READ_EEPROM = 'r';
    static constexpr uint8_t WRITE_PART_NUMBER = 'P';
    static constexpr uint8_t T_RECORD = 't';

    static constexpr size_t HW_VARIANT_SIZE = 6;
    static constexpr size_t PART_NUMBER_SIZE = 11;
    static constexpr size_t T_RECORD_SIZE = 10;
    static constexpr size_t MAX_EEPROM_WRITE = 255;
    static constexpr uint8_t MODE_BOLO = 1;

    static constexpr uint8_t answerOf(uint8_t command)
    {
        return static_cast<uint8_t>(command + ANSWER_OFFSET);
    }

    // Requests.
    static Bytes command(uint8_t letter) { return Bytes{letter}; }
    static Bytes displayState(uint8_t state) { return Bytes{DISPLAY_STATE, state}; }
    static Bytes writePage(uint16_t page, const Bytes& data);
    static Bytes readPage(uint16_t first, uint16_t page, uint16_t length);
    static Bytes writeEeprom(uint16_t address, const Bytes& data);
    static Bytes readEeprom(uint16_t address, uint8_t length);
    static Bytes writePartNumber(const std::string& partNumber);
    static Bytes tRecord(std::optional<uint8_t> selector);

    // Answers.
    static Bytes resultAnswer(uint8_t command, uint8_t result) { return Bytes{answerOf(command), result}; }
    static Bytes pageInfoAnswer(const AbtPageInformation& info);
    static Bytes hwVariantAnswer(const std::array<uint8_t, HW_VARIANT_SIZE>& variant);
    static Bytes versionAnswer(uint8_t command, const std::string& text);
    static Bytes modeAnswer(uint8_t mode) { return Bytes{answerOf(BOLO_MODE), mode, 0}; }
    static Bytes displayStateAnswer(uint8_t state, uint8_t result)
    {
        return Bytes{answerOf(DISPLAY_STATE), state, result};
    }
    /// Echoes bytes 1 to 4 ('W') or 1 to 3 ('w') of the request.
    static Bytes echoAnswer(const Bytes& request, size_t echoed, uint8_t result);
    static Bytes readPageAnswer(uint16_t first, uint16_t page, const Bytes& data);
    static Bytes readEepromAnswer(uint16_t address, const Bytes& data);
    static Bytes partNumberAnswer(const std::string& partNumber);
    static Bytes tRecordAnswer(const std::array<uint8_t, T_RECORD_SIZE>& record);

    // Readers of answers.
    /// The result byte of a two-byte answer to a one-byte command, or of 'P'.
    static std::optional<uint8_t> readResult(uint8_t command, const Bytes& answer);
    static std::optional<uint8_t> readDisplayStateResult(uint8_t state, const Bytes& answer);
    /// 'W' and 'w': the result when the answer echoes the request's head.
    static std::optional<uint8_t> readEchoResult(const Bytes& request, const Bytes& answer);
    static std::optional<AbtPageInformation> readPageInfo(const Bytes& answer);
    static std::optional<std::array<uint8_t, HW_VARIANT_SIZE>> readHwVariant(const Bytes& answer);
    /// The n characters of a 'v' or 'V' answer.
    static std::optional<Bytes> readVersion(uint8_t command, const Bytes& answer);
    static std::optional<uint8_t> readMode(const Bytes& answer);
    static std::optional<Bytes> readPageData(const Bytes& answer);
    static std::optional<Bytes> readEepromData(const Bytes& answer);
    static std::optional<std::string> readPartNumber(const Bytes& answer);
    static std::optional<std::array<uint8_t, T_RECORD_SIZE>> readTRecord(const Bytes& answer);

    /// Every byte as two lower-case hex digits, each followed by a blank; at most limit bytes.
    static std::string dump(const Bytes& frame, size_t limit = SIZE_MAX);
};

using AbtCanFrame = orv::common::types::SmartPtr<std::vector<unsigned char>>;
/// The event of ORVEVENT_ABT_FROM_DISPLAY and of ORVEVENT_ABT_TO_DISPLAY.
using AbtCanEvent = orv::communication::event::OrvTemplateEvent2<AbtCanFrame, int>;

} // namespace orv::velmora::system::swdownload::device::abt

#endif
