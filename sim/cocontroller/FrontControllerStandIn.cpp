/*
 * Plays the front-panel controller on the bus. Each updater event reaches handleRequest, which
 * drops what is meant for the neighbouring controllers and gives the rest to the request server,
 * which numbers it, calls execute and sends the reply. Erase, write and read-back work on a
 * download buffer held in memory, whose offset 0 stands for the start of whichever area is copied
 * next. Only copy moves that buffer into the file-backed memory, and it then blanks the buffer and
 * counters, so each area has to be downloaded in full before its own copy command.
 */
#include "sim/cocontroller/FrontControllerStandIn.h"

#include "devices/cocontroller/api/FrontControllerCommands.h"
#include "devices/cocontroller/api/ProximityControllerCommands.h"
#include "devices/cocontroller/api/TouchControllerCommands.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace orv::sim::cocontroller
{

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_UPDATER_CMD;
using orv::velmora::system::swdownload::device::ProximityControllerCommands;
using orv::velmora::system::swdownload::device::TouchControllerCommands;
using Commands = orv::velmora::system::swdownload::device::FrontControllerCommands;

namespace
{
// digits is a minimum width, padded with zeros and not counting the 0x: hex(5, 2) gives 0x05.
std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// The largest update area: the download buffer holds any of them.
constexpr uint32_t BUFFER_SIZE = Commands::APPLICATION_END - Commands::APPLICATION_START;
} // namespace

// The buffer starts as 0xFF, the erased state, because block writes can only clear bits. The
// receiver is built after everything handleRequest uses, so that a request finds the memory,
// buffer and server ready.
FrontControllerStandIn::FrontControllerStandIn(orv::communication::CommunicationClient& client,
                                               orv::communication::OrvEventSerializer& serializer,
                                               const Options& options)
    : m_Options(options), m_Memory(options.m_ImagePath), m_Buffer(BUFFER_SIZE, 0xFF),
      m_SoftwareMajor(options.m_SoftwareMajor), m_SoftwareMinor(options.m_SoftwareMinor),
      m_Server(client, options.m_AnswerCount, "", options.m_Report),
      m_Receiver(client, serializer, ORVEVENT_CARCOM_FRONT_UPDATER_CMD,
                 [this](const Event& request) { handleRequest(request); })
{
}

void FrontControllerStandIn::handleRequest(const Event& request)
{
    // Guards the read of frame[0] below and in execute, which relies on a frame of at least one
    // byte.
    if (!request.getData1() || request.getData1()->empty())
    {
        report("refused an empty request");
        return;
    }
    const std::vector<uint8_t>& frame = *request.getData1();
    // The touch and proximity controllers' requests travel in the same event.
    if (frame[0] >= 0xB0 || frame[0] == ProximityControllerCommands::SOFTWARE_VERSION ||
        frame[0] == TouchControllerCommands::SOFTWARE_VERSION)
    {
        // Leaving before serve keeps foreign requests out of the numbering, so they don't use up
        // the answer count.
        return;
    }
    m_Server.serve(frame, [this](const std::vector<uint8_t>& request, uint32_t number,
                                 std::vector<uint8_t>& reply) { return execute(request, number, reply); });
}

// Each case checks its own frame length. Returning false sends nothing, whatever reply holds by
// then.
bool FrontControllerStandIn::execute(const std::vector<uint8_t>& frame, uint32_t number,
                                     std::vector<uint8_t>& reply)
{
    const uint8_t command = frame[0];
    // High byte first: 0x12 0x40 gives 0x1240. Frames too short for an offset get 0, and the cases
    // that use the offset check the frame size themselves.
    const uint32_t offset = frame.size() >= 3 ? (static_cast<uint32_t>(frame[1]) << 8) | frame[2] : 0;
    const std::vector<uint8_t> ack{Commands::ACK, command, Commands::ACK_OK};
    // Compared as signed numbers, so a negative setting matches no command byte. This comes before
    // the switch, so a failed command changes neither the buffer nor the memory.
    if (static_cast<int32_t>(command) == m_Options.m_FailCommand)
    {
        report("failed command " + hex(command, 2) + " of request " + std::to_string(number));
        if (command == Commands::DISPLAY)
        {
            return false;
        }
        reply = {Commands::ACK, command, 0x01};
        return true;
    }
    // A block has to start on a multiple of the block size and end inside the buffer; the write
    // and read cases index the buffer without further checks.
    const bool onBlockGrid =
        offset % Commands::BLOCK_SIZE == 0 && offset + Commands::BLOCK_SIZE <= BUFFER_SIZE;
    switch (command)
    {
    case Commands::SOFTWARE_VERSION:
        reply = m_Options.m_Stuck ? std::vector<uint8_t>{Commands::SOFTWARE_VERSION_REPLY, 0xFF, 0xFF}
                                  : std::vector<uint8_t>{Commands::SOFTWARE_VERSION_REPLY, m_SoftwareMajor,
                                                         m_SoftwareMinor};
        return true;
    case Commands::HARDWARE_VERSION:
        reply = {Commands::HARDWARE_VERSION_REPLY, m_Options.m_HardwareVersion};
        return true;
    case Commands::BOOTLOADER_VERSION:
        reply = {Commands::BOOTLOADER_VERSION_REPLY, m_Options.m_BootloaderMajor,
                 m_Options.m_BootloaderMinor};
        return true;
    case Commands::ERASE_PAGE:
        // The low offset byte must be zero: 0x1200 is accepted, 0x1210 refused.
        if (frame.size() == 3 && frame[2] == 0 && offset < BUFFER_SIZE)
        {
            // A page that would reach past the buffer is cut off at its end.
            const uint32_t end = std::min(offset + Commands::PAGE_SIZE, BUFFER_SIZE);
            std::fill(m_Buffer.begin() + offset, m_Buffer.begin() + end, 0xFF);
            ++m_Erases;
            reply = ack;
            return true;
        }
        break;
    case Commands::WRITE_BLOCK:
        if (frame.size() == 3 + Commands::BLOCK_SIZE && onBlockGrid)
        {
            // Flash: programming only clears bits.
            for (uint32_t i = 0; i < Commands::BLOCK_SIZE; ++i)
            {
                // An erased 0xFF written with 0x5A becomes 0x5A; writing 0xF0 over that without an
                // erase leaves 0x50.
                m_Buffer[offset + i] &= frame[3 + i];
            }
            ++m_Writes;
            reply = ack;
            return true;
        }
        break;
    case Commands::READ_BLOCK:
        if (frame.size() == 3 && onBlockGrid)
        {
            // The answer is the reply byte followed by the block itself, with no separate
            // acknowledgement.
            reply = {Commands::READ_BLOCK_REPLY};
            reply.insert(reply.end(), m_Buffer.begin() + offset,
                         m_Buffer.begin() + offset + Commands::BLOCK_SIZE);
            ++m_Reads;
            return true;
        }
        break;
    case Commands::MARK_AREA:
        if (frame.size() == 2 && frame[1] <= 1)
        {
            // The mark is only reported and acknowledged; no state is kept that a later command
            // could depend on.
            report(frame[1] == 1 ? "marked valid" : "marked invalid");
            reply = ack;
            return true;
        }
        break;
    case Commands::COPY_FLASH:
        // Software below 2.00 (major byte below 02) knows only the legacy application area.
        if (m_SoftwareMajor < 0x02 || m_Options.m_Stuck)
        {
            // A stuck controller takes this branch whatever its version bytes are.
            copy(Commands::LEGACY_APPLICATION_START, Commands::LEGACY_APPLICATION_END, "legacy application");
        }
        else
        {
            copy(Commands::APPLICATION_START, Commands::APPLICATION_END, "application");
        }
        reply = {Commands::COPIED, Commands::COPIED_OK};
        return true;
    case Commands::COPY_BOOT:
        // Only acknowledged: the buffer is copied, and thereby blanked, on COPY_BOOT_FINISH.
        reply = ack;
        return true;
    case Commands::COPY_BOOT_FINISH:
        copy(Commands::BOOTLOADER_START, Commands::BOOTLOADER_END, "boot loader");
        reply = {Commands::COPIED, Commands::COPIED_OK};
        return true;
    case Commands::DISPLAY:
        if (frame.size() == 2 && frame[1] == Commands::DISPLAY_ON)
        {
            report("display on");
            // This command has no answer, so false is the normal result here; returning directly
            // also skips the refusal report below.
            return false;
        }
        break;
    default:
        break;
    }
    // Reached by unknown commands and by known ones whose length, offset or argument failed its
    // check.
    report("refused request " + std::to_string(number) + " (command " + hex(command, 2) + ", " +
           std::to_string(frame.size()) + " bytes)");
    return false;
}

// The area must not be longer than the buffer, or the range passed to program would run past its
// end. The version bytes have to be read before the buffer is blanked at the end. If both are
// 0xFF, the version in use stays.
void FrontControllerStandIn::copy(uint32_t start, uint32_t end, const std::string& what)
{
    // An application that carries its version bytes is what the controller runs from now on.
    if (start == Commands::APPLICATION_START &&
        (m_Buffer[VERSION_OFFSET] != 0xFF || m_Buffer[VERSION_OFFSET + 1] != 0xFF))
    {
        m_SoftwareMajor = m_Buffer[VERSION_OFFSET];
        m_SoftwareMinor = m_Buffer[VERSION_OFFSET + 1];
        report("runs software " + hex(m_SoftwareMajor, 2) + hex(m_SoftwareMinor, 2));
    }
    m_Memory.erase(start, end - start);
    m_Memory.program(start, std::vector<uint8_t>(m_Buffer.begin(), m_Buffer.begin() + (end - start)));
    report("copied " + what + " after " + std::to_string(m_Erases) + " erases, " + std::to_string(m_Writes) +
           " writes, " + std::to_string(m_Reads) + " reads");
    // The counts in the report thus belong to one copy, and the next area starts from an erased
    // buffer.
    m_Erases = m_Writes = m_Reads = 0;
    std::fill(m_Buffer.begin(), m_Buffer.end(), 0xFF);
}

void FrontControllerStandIn::report(const std::string& line)
{
    // Calling an empty std::function would throw, so a missing report callback is skipped.
    if (m_Options.m_Report)
    {
        m_Options.m_Report(line);
    }
}

} // namespace orv::sim::cocontroller
