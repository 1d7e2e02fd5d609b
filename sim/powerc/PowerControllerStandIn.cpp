/*
 * Plays the controller's side of the flashing protocol on the event bus. The receiver hands each
 * request to handleRequest, which counts it, applies the switches for silence and lost events, and
 * lets execute run the command on the memory. A command that succeeds is answered by reply, with a
 * status event before it if that is switched on. A refused or failed frame gets no reply, only a
 * report line.
 */
#include "sim/powerc/PowerControllerStandIn.h"

#include "bus/carcom/CarComEvents.h"
#include "state/PowerEvents.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace orv::sim::powerc
{

using orv::communication::event::OrvEventPtr;
using orv::velmora::system::swdownload::PowerEvents;
using orv::velmora::system::swdownload::PowerStateEvent;
using orv::velmora::system::swdownload::device::PowerControllerFrame;
using Frames = orv::velmora::system::swdownload::device::PowerControllerFrames;

namespace
{
// Pads with zeros to the given width: 0x40 with four digits becomes 0x0040.
std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}
} // namespace

// The receiver's callback uses the memory and the options, so both must be built before it.
// Members are built in the order of their declaration in the class, whatever the order written
// here.
PowerControllerStandIn::PowerControllerStandIn(orv::communication::CommunicationClient& client,
                                               orv::communication::OrvEventSerializer& serializer,
                                               const Options& options)
    : m_Client(client), m_Options(options), m_Memory(options.m_ImagePath),
      m_Receiver(client, serializer, Frames::ORVEVENT_POWERC_REQUEST,
                 [this](const Event& request) { handleRequest(request); })
{
}

void PowerControllerStandIn::handleRequest(const Event& request)
{
    // Counted before any check, so refused and lost requests use up a number too.
    const uint32_t number = ++m_Requests;
    const PowerControllerFrame& frame = request.getData1();
    // execute and reply read the head without checking the size again, so a missing or shorter
    // frame has to stop here.
    if (!frame || frame->size() < Frames::HEAD_SIZE)
    {
        report("refused request " + std::to_string(number) + ": too short");
        return;
    }
    if (m_Options.m_AnswerCount >= 0 && number > m_Options.m_AnswerCount)
    {
        // Reported once, at the first request left unanswered: with a count of 2, request 3 prints
        // the line and request 4 is dropped without one.
        if (number == m_Options.m_AnswerCount + 1)
        {
            report("silent from request " + std::to_string(number));
        }
        return;
    }
    // The notice carries the id of the request event in place of a reply. The command is not
    // executed, so the memory stays as it was.
    if (number == m_Options.m_LoseRequest)
    {
        OrvEventPtr notice(new orv::carcom::interface::LostEventNotice(
            orv::carcom::interface::CarCom::LOST_EVENT_NOTICE,
            static_cast<int>(Frames::ORVEVENT_POWERC_REQUEST), m_Options.m_LostError));
        m_Client.send(notice);
        report("lost request " + std::to_string(number));
        return;
    }
    std::vector<uint8_t> data;
    try
    {
        // False means that execute has refused the frame and reported it already.
        if (!execute(*frame, number, data))
        {
            return;
        }
    }
    catch (const std::exception& e)
    {
        // The memory file could not be written: the frame stays unanswered.
        report("failed request " + std::to_string(number) + ": " + e.what());
        return;
    }
    // Sent ahead of the reply, so the status is on its way before the requester can act on the
    // answer.
    if (m_Options.m_PublishStatus)
    {
        const std::array<int, 6>& s = m_Options.m_Status;
        OrvEventPtr status(new PowerStateEvent(PowerEvents::STATE, s[0], s[1], s[2], s[3], s[4], s[5]));
        m_Client.send(status);
    }
    reply(*frame, data);
}

// Returns true if the frame is to be answered. data stays empty for erases and writes, whose
// answer is just the head.
bool PowerControllerStandIn::execute(const std::vector<uint8_t>& frame, uint32_t number,
                                     std::vector<uint8_t>& data)
{
    const uint8_t command = frame[0];
    // The offset is sent high byte first: 0x12 and 0x40 give 0x1240.
    const uint32_t offset = (static_cast<uint32_t>(frame[1]) << 8) | frame[2];
    const std::string what = "request " + std::to_string(number) + " (command " + hex(command, 2) +
                             ", offset " + hex(offset, 4) + ")";
    if (command == Frames::COMMAND_VERSION)
    {
        data = flashedVersion();
        return true;
    }
    // True if the offset starts a block and the whole block ends inside the flash area.
    const bool onBlockGrid =
        offset % Frames::BLOCK_SIZE == 0 && offset + Frames::BLOCK_SIZE <= Frames::AREA_SIZE;
    if (command == Frames::COMMAND_ERASE && frame.size() == Frames::HEAD_SIZE && frame[2] == 0 &&
        offset % Frames::SECTOR_SIZE == 0 && offset < Frames::AREA_SIZE)
    {
        // Offsets in frames count from the start of the flash area, so AREA_START is added for
        // each memory access.
        m_Memory.erase(Frames::AREA_START + offset, Frames::SECTOR_SIZE);
        ++m_Erases;
        return true;
    }
    if (command == Frames::COMMAND_WRITE && frame.size() == Frames::WRITE_FRAME_SIZE && onBlockGrid)
    {
        const std::vector<uint8_t> bytes(frame.begin() + Frames::HEAD_SIZE, frame.end());
        m_Memory.program(Frames::AREA_START + offset, bytes);
        // Writing the valid mark to the first block ends a flashing run. The mark is already in
        // memory here but is not counted among the writes, and the counters return to zero for the
        // next run.
        if (offset == 0 && std::equal(bytes.begin(), bytes.end(), Frames::VALID_MARK.begin()))
        {
            report("marked valid after " + std::to_string(m_Erases) + " erases, " + std::to_string(m_Writes) +
                   " writes, " + std::to_string(m_Reads) + " reads");
            m_Erases = m_Writes = m_Reads = 0;
            return true;
        }
        ++m_Writes;
        return true;
    }
    if (command == Frames::COMMAND_READ && frame.size() == Frames::HEAD_SIZE && onBlockGrid)
    {
        data = m_Memory.read(Frames::AREA_START + offset, Frames::BLOCK_SIZE);
        ++m_Reads;
        // Both sides are compared as signed 64-bit numbers, so a negative option cannot match a
        // large offset. The flip touches only the copy being sent, and it happens on each read of
        // this block.
        if (static_cast<int64_t>(offset) == m_Options.m_CorruptReadOffset)
        {
            data[0] ^= 0x01;
            report("corrupted the read of " + hex(offset, 4));
        }
        return true;
    }
    report("refused " + what);
    return false;
}

// The text in flash counts as the version only when the valid mark is in place and all its bytes
// are printable ASCII. An erased block is 0xFF throughout and fails the second test, so the
// configured version is used then.
std::vector<uint8_t> PowerControllerStandIn::flashedVersion()
{
    const std::vector<uint8_t> mark = m_Memory.read(Frames::AREA_START, Frames::BLOCK_SIZE);
    const std::vector<uint8_t> text = m_Memory.read(Frames::AREA_START + VERSION_OFFSET, Frames::BLOCK_SIZE);
    const bool valid = std::equal(mark.begin(), mark.end(), Frames::VALID_MARK.begin());
    const bool printable =
        std::all_of(text.begin(), text.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
    return valid && printable ? text
                              : std::vector<uint8_t>(m_Options.m_Version.begin(), m_Options.m_Version.end());
}

// The answer is the status, the data length with its high byte first, the head of the request,
// then the data. Twenty data bytes give the length bytes 0x00 0x14. The repeated head tells the
// requester which command and offset are meant.
void PowerControllerStandIn::reply(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& data)
{
    PowerControllerFrame answer(new std::vector<unsigned char>{
        Frames::REPLY_STATUS_OK, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())});
    answer->insert(answer->end(), frame.begin(), frame.begin() + Frames::HEAD_SIZE);
    answer->insert(answer->end(), data.begin(), data.end());
    OrvEventPtr event(new Event(Frames::ORVEVENT_POWERC_RESPONSE, answer, 0));
    m_Client.send(event);
}

void PowerControllerStandIn::report(const std::string& line)
{
    // Calling an empty std::function would throw, so without a report callback the line is
    // dropped.
    if (m_Options.m_Report)
    {
        m_Options.m_Report(line);
    }
}

} // namespace orv::sim::powerc
