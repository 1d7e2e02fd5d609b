/*
 * Plays the display's side of the basic protocol. Each frame from the bus is counted and passed
 * through the fault switches (silence, lost event, malformed answer, error), with the extended
 * protocol offered the frame in between. What remains goes to execute, which works on the memory,
 * the boot loader mode and the signature flag and returns the answer to send, or an empty one for
 * a refusal. Pages can be written only in the boot loader with the signature cleared, and the
 * application starts only once the signature is set again.
 */
#include "sim/display/DisplayStandIn.h"

#include "bus/carcom/CarComEvents.h"

#include <algorithm>
#include <stdexcept>

namespace orv::sim::display
{

using orv::communication::event::OrvEventPtr;
using orv::velmora::system::swdownload::device::abt::AbtCanFrame;

namespace
{
// Low byte first: the bytes 0x34 0x12 give 0x1234. The caller must have made sure that the frame
// reaches at + 1.
uint16_t get16(const std::vector<uint8_t>& frame, size_t at)
{
    return static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8));
}

bool has(const std::string& letters, uint8_t command)
{
    return letters.find(static_cast<char>(command)) != std::string::npos;
}
} // namespace

// The page area is sized from the options, 256 * 64 = 16384 bytes by default. m_pExtended stays
// null without the extended protocol, which handleFrame tests before each use.
DisplayStandIn::DisplayStandIn(orv::communication::CommunicationClient& client,
                               orv::communication::OrvEventSerializer& serializer, const Options& options)
    : m_Client(client), m_Options(options),
      m_Memory(options.m_ImagePath,
               static_cast<uint32_t>(options.m_Pages.pageSize) * options.m_Pages.pageCount),
      m_PartNumber(options.m_PartNumber),
      m_pExtended(options.m_Extended
                      ? std::make_unique<ExtendedDisplay>(
                            options.m_ExtendedOptions, [this](const Bytes& frame) { send(frame); },
                            [this](const std::string& line) { report(line); })
                      : nullptr),
      m_Receiver(client, serializer, Frames::ORVEVENT_ABT_TO_DISPLAY,
                 [this](const Event& event) { handleFrame(event); })
{
}

void DisplayStandIn::handleFrame(const Event& event)
{
    // Empty frames are counted too, so the frame numbers of the switches refer to everything
    // received.
    const uint32_t number = ++m_Frames;
    const AbtCanFrame& frame = event.getData1();
    if (!frame || frame->empty())
    {
        report("refused frame " + std::to_string(number) + ": empty");
        return;
    }
    // With a limit of 3, frames 1 to 3 go on, frame 4 is reported once, and later ones are dropped
    // without a line.
    if (m_Options.m_AnswerCount >= 0 && number > m_Options.m_AnswerCount)
    {
        if (number == m_Options.m_AnswerCount + 1)
        {
            report("silent from frame " + std::to_string(number));
        }
        return;
    }
    if (number == m_Options.m_LoseFrame)
    {
        OrvEventPtr notice(new orv::carcom::interface::LostEventNotice(
            orv::carcom::interface::CarCom::LOST_EVENT_NOTICE,
            static_cast<int>(Frames::ORVEVENT_ABT_TO_DISPLAY), m_Options.m_LostError));
        m_Client.send(notice);
        report("lost frame " + std::to_string(number));
        return;
    }
    // Frames the extended display takes end here, so the malformed and error switches below do not
    // see them and they do not count as occurrences of a command.
    if (m_pExtended && m_pExtended->handle(*frame))
    {
        return;
    }
    const uint8_t command = (*frame)[0];
    if (has(m_Options.m_MalformedCommands, command))
    {
        // The answer byte alone: too short for every answer.
        send(Bytes{Frames::answerOf(command)});
        report("malformed answer to frame " + std::to_string(number));
        return;
    }
    const uint32_t occurrence = ++m_CommandFrames[command];
    // With a window of 3,2 the third and fourth occurrences match: 3 - 3 = 0 and 4 - 3 = 1 are
    // below 2, while 5 - 3 = 2 is not. Subtracting after the first comparison avoids an overflow
    // of start plus count.
    const bool inWindow =
        m_Options.m_ErrorCount == 0 ||
        (occurrence >= m_Options.m_ErrorFrom && occurrence - m_Options.m_ErrorFrom < m_Options.m_ErrorCount);
    Bytes answer;
    try
    {
        // A failed write to the memory file arrives here as an exception; it is reported and the
        // sender gets no answer.
        answer = execute(*frame, inWindow && has(m_Options.m_ErrorCommands, command));
    }
    catch (const std::exception& e)
    {
        report("failed frame " + std::to_string(number) + ": " + e.what());
        return;
    }
    if (answer.empty())
    {
        report("refused frame " + std::to_string(number) + " (command " + std::to_string(command) + ")");
        return;
    }
    send(answer);
}

// Returns the answer frame, or an empty one when nothing is to be sent. Commands whose answer
// carries a result byte show an error as 1 in it; the queries have no such byte and show it by
// staying silent.
DisplayStandIn::Bytes DisplayStandIn::execute(const Bytes& frame, bool error)
{
    const uint8_t command = frame[0];
    const uint8_t failed = 1;
    switch (command)
    {
    case Frames::PAGE_INFO:
        return frame.size() == 1 && !error ? Frames::pageInfoAnswer(m_Options.m_Pages) : Bytes{};
    case Frames::HW_VARIANT:
    {
        // A shorter text is padded with zero bytes and a longer one is cut to the array's size.
        std::array<uint8_t, Frames::HW_VARIANT_SIZE> variant{};
        std::copy_n(m_Options.m_HwVariant.begin(), std::min(variant.size(), m_Options.m_HwVariant.size()),
                    variant.begin());
        return frame.size() == 1 && !error ? Frames::hwVariantAnswer(variant) : Bytes{};
    }
    case Frames::APP_VERSION:
    case Frames::BOLO_VERSION:
        return frame.size() == 1 && !error
                   ? Frames::versionAnswer(command, command == Frames::APP_VERSION ? m_Options.m_AppVersion
                                                                                   : m_Options.m_BoloVersion)
                   : Bytes{};
    case Frames::BOLO_MODE:
        return frame.size() == 1 && !error ? Frames::modeAnswer(m_BootLoader ? Frames::MODE_BOLO : 0)
                                           : Bytes{};
    case Frames::ENTER_BOLO:
        // An error leaves the mode as it was: a display already in the boot loader stays there.
        m_BootLoader = m_BootLoader || !error;
        return Frames::resultAnswer(command, error ? failed : 0);
    case Frames::EXIT_BOLO:
    {
        // Without a valid application the boot loader stays.
        const bool leave = !error && m_Signature;
        // Outside the boot loader the command still succeeds if the signature is set, but no start
        // is reported and the page count is kept.
        if (leave && m_BootLoader)
        {
            m_BootLoader = false;
            report("application started after " + std::to_string(m_PagesWritten) + " page writes");
            m_PagesWritten = 0;
        }
        return Frames::resultAnswer(command, leave ? 0 : failed);
    }
    case Frames::SET_SIGNATURE:
    case Frames::CLEAR_SIGNATURE:
    {
        // The signature can change only in the boot loader, so a full update runs: enter, clear
        // the signature, write pages, set the signature, exit.
        const bool done = !error && m_BootLoader;
        if (done)
        {
            m_Signature = command == Frames::SET_SIGNATURE;
        }
        return Frames::resultAnswer(command, done ? 0 : failed);
    }
    case Frames::DISPLAY_STATE:
        return frame.size() == 2 ? Frames::displayStateAnswer(frame[1], error ? failed : 0) : Bytes{};
    case Frames::WRITE_PAGE:
        // Five bytes are the least that writePage needs to read the page and the length.
        return frame.size() >= 5 ? Frames::echoAnswer(frame, 4, writePage(frame, error)) : Bytes{};
    case Frames::READ_PAGE:
    {
        if (frame.size() != 7 || error)
        {
            return Bytes{};
        }
        const uint16_t page = get16(frame, 3);
        const uint16_t length = get16(frame, 5);
        const auto& pages = m_Options.m_Pages;
        // The page is compared with firstPage first, so the difference cannot be negative. With
        // the default layout page 65 gives 63, below 64, and starts at offset 63 * 256 = 16128.
        if (page < pages.firstPage || page - pages.firstPage >= pages.pageCount || length > pages.pageSize)
        {
            return Bytes{};
        }
        const uint32_t offset = static_cast<uint32_t>(page - pages.firstPage) * pages.pageSize;
        return Frames::readPageAnswer(get16(frame, 1), page, m_Memory.readPages(offset, length));
    }
    case Frames::WRITE_EEPROM:
    {
        // The size is tested before frame[3] is read; that byte must then match the number of data
        // bytes after the four-byte header.
        if (frame.size() < 4 || frame.size() != 4u + frame[3])
        {
            return Bytes{};
        }
        const uint16_t address = get16(frame, 1);
        const Bytes data(frame.begin() + 4, frame.end());
        // Added in 32 bits, so the sum cannot wrap: one byte at 0xFFFF gives 0x10000 and fits, two
        // bytes do not.
        const bool fits = static_cast<uint32_t>(address) + data.size() <= DisplayMemory::EEPROM_SIZE;
        if (fits && !error)
        {
            m_Memory.writeEeprom(address, data);
        }
        return Frames::echoAnswer(frame, 3, fits && !error ? 0 : failed);
    }
    case Frames::READ_EEPROM:
    {
        if (error)
        {
            return Bytes{};
        }
        // The command has two forms: alone it asks for the part number, which is kept apart from
        // the EEPROM, and with an address and a length byte it reads the EEPROM.
        if (frame.size() == 1)
        {
            return Frames::partNumberAnswer(m_PartNumber);
        }
        if (frame.size() != 4)
        {
            return Bytes{};
        }
        const uint16_t address = get16(frame, 1);
        if (static_cast<uint32_t>(address) + frame[3] > DisplayMemory::EEPROM_SIZE)
        {
            return Bytes{};
        }
        return Frames::readEepromAnswer(address, m_Memory.readEeprom(address, frame[3]));
    }
    case Frames::WRITE_PART_NUMBER:
        if (frame.size() != 1 + Frames::PART_NUMBER_SIZE)
        {
            return Bytes{};
        }
        if (!error)
        {
            m_PartNumber.assign(frame.begin() + 1, frame.end());
        }
        return Frames::resultAnswer(command, error ? failed : 0);
    case Frames::T_RECORD:
    {
        if (frame.size() > 2 || error)
        {
            return Bytes{};
        }
        std::array<uint8_t, Frames::T_RECORD_SIZE> record{};
        // A fixed pattern counting up from the character '0', so a reader can tell a shifted or
        // cut record.
        for (size_t i = 0; i < record.size(); ++i)
        {
            record[i] = static_cast<uint8_t>('0' + i);
        }
        return Frames::tRecordAnswer(record);
    }
    default:
        return Bytes{};
    }
}

// Returns the result byte for the answer, 0 for success and 1 for any refusal. A refused write
// changes neither the memory nor the count.
uint8_t DisplayStandIn::writePage(const Bytes& frame, bool error)
{
    const uint16_t page = get16(frame, 1);
    const uint16_t length = get16(frame, 3);
    const auto& pages = m_Options.m_Pages;
    const bool valid = frame.size() == 5u + length && length <= pages.pageSize && page >= pages.firstPage &&
                       page - pages.firstPage < pages.pageCount;
    if (!valid || error || !m_BootLoader || m_Signature)
    {
        return 1;
    }
    const uint32_t offset = static_cast<uint32_t>(page - pages.firstPage) * pages.pageSize;
    m_Memory.writePages(offset, Bytes(frame.begin() + 5, frame.end()));
    // Counts writes, not distinct pages, so writing one page twice adds 2 to the number reported
    // when the application starts.
    ++m_PagesWritten;
    return 0;
}

void DisplayStandIn::send(const Bytes& frame)
{
    // The event gets its own copy of the bytes, so the caller's frame may go away after the call.
    OrvEventPtr event(new Event(Frames::ORVEVENT_ABT_FROM_DISPLAY,
                                AbtCanFrame(new std::vector<unsigned char>(frame)),
                                static_cast<int>(frame.size())));
    m_Client.send(event);
}

void DisplayStandIn::report(const std::string& line)
{
    if (m_Options.m_Report)
    {
        m_Options.m_Report(line);
    }
}

} // namespace orv::sim::display
