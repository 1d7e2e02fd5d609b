/*
 * Plays the proximity controller: handleRequest picks its own requests out of the shared updater
 * event, and the request server numbers them and sends what execute replies. Unlike the front
 * controller it has no download buffer, so an accepted write goes straight into the file-backed
 * memory. The raw payload is also kept by address, and read-back is answered from that copy, not
 * from the memory. Flash-reset step 2 clears all of this for a new update, and re-initialisation
 * step 2 ends it by putting the new version bytes into use.
 */
#include "sim/cocontroller/ProximityControllerStandIn.h"

#include "devices/cocontroller/api/ProximityControllerCommands.h"

#include <cstdio>
#include <stdexcept>

namespace orv::sim::cocontroller
{

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_UPDATER_CMD;
using Commands = orv::velmora::system::swdownload::device::ProximityControllerCommands;

ProximityControllerStandIn::ProximityControllerStandIn(orv::communication::CommunicationClient& client,
                                                       orv::communication::OrvEventSerializer& serializer,
                                                       const Options& options)
    : m_Options(options), m_Memory(options.m_ImagePath), m_SoftwareMajor(options.m_SoftwareMajor),
      m_SoftwareMinor(options.m_SoftwareMinor),
      m_Server(client, options.m_AnswerCount, "prox ", options.m_Report),
      m_Receiver(client, serializer, ORVEVENT_CARCOM_FRONT_UPDATER_CMD,
                 [this](const Event& request) { handleRequest(request); })
{
}

void ProximityControllerStandIn::handleRequest(const Event& request)
{
    if (!request.getData1() || request.getData1()->empty())
    {
        return;
    }
    const std::vector<uint8_t>& frame = *request.getData1();
    // Only its own requests: the front controller's travel in the same event.
    if (frame[0] != Commands::REQUEST && !(frame.size() == 1 && frame[0] == Commands::SOFTWARE_VERSION))
    {
        return;
    }
    m_Server.serve(frame, [this](const std::vector<uint8_t>& request, uint32_t number,
                                 std::vector<uint8_t>& reply) { return execute(request, number, reply); });
}

bool ProximityControllerStandIn::execute(const std::vector<uint8_t>& frame, uint32_t number,
                                         std::vector<uint8_t>& reply)
{
    if (frame[0] == Commands::SOFTWARE_VERSION)
    {
        reply = {Commands::SOFTWARE_VERSION_REPLY, m_SoftwareMajor, m_SoftwareMinor};
        return true;
    }
    const std::string refused = "prox refused request " + std::to_string(number);
    // The command, address and length below are read without further checks, so a frame without a
    // full head has to stop here.
    if (frame.size() < Commands::HEAD_SIZE)
    {
        report(refused + ": too short");
        return false;
    }
    const uint8_t command = frame[1];
    // High byte first: 0x01 0x20 is address 0x0120.
    const uint32_t address = (static_cast<uint32_t>(frame[2]) << 8) | frame[3];
    const uint32_t length = frame[Commands::LENGTH_AT];
    // Answers carry at least four bytes: shorter ones mean nothing to the service.
    reply = {Commands::ANSWER, command, 0x00, 0x00};
    switch (command)
    {
    // Forgetting the written frames and the pending version along with the memory keeps an
    // interrupted update from showing up in the next one's read-back or version.
    case Commands::FLASH_RESET_STEP2:
        m_Memory.erase(0, Commands::ADDRESS_SPACE);
        m_Written.clear();
        m_Writes = m_Reads = 0;
        m_NewVersion.clear();
        return true;
    case Commands::FLASH_RESET_STEP1:
    case Commands::FLASH_RESET_STEP3:
    case Commands::FLASH_RESET_STEP4:
    case Commands::REINIT_STEP1:
        return true;
    case Commands::REINIT_STEP2:
        report("programmed after " + std::to_string(m_Writes) + " writes, " + std::to_string(m_Reads) +
               " reads");
        // The version changes only here, so requests during programming still get the old one. It
        // stays as it is if no frame wrote the version bytes.
        if (!m_NewVersion.empty())
        {
            m_SoftwareMajor = m_NewVersion[0];
            m_SoftwareMinor = m_NewVersion[1];
            m_NewVersion.clear();
            report("prox runs software " + std::to_string(m_SoftwareMajor) + "." +
                   std::to_string(m_SoftwareMinor));
        }
        return true;
    case Commands::READY:
        reply[2] = Commands::READY_YES;
        return true;
    case Commands::WRITE_FRAME:
    {
        // The length byte counts the payload after the head, which must consist of whole code
        // words; the loop below reads three bytes at a time.
        if (frame.size() != Commands::HEAD_SIZE + length || length % Commands::CODE_WORD_BYTES != 0)
        {
            report(refused + ": payload of the wrong length");
            return false;
        }
        std::vector<uint8_t> bytes;
        for (uint32_t at = Commands::HEAD_SIZE; at < frame.size(); at += Commands::CODE_WORD_BYTES)
        {
            const uint32_t codeWord = (static_cast<uint32_t>(frame[at]) << 16) |
                                      (static_cast<uint32_t>(frame[at + 1]) << 8) | frame[at + 2];
            if (codeWord == Commands::PADDING_WORD)
            {
                // Padding is skipped before the check code is tested and adds no data bytes.
                continue;
            }
            // Bits 6 to 21 hold the data word and the low six bits the check code: 0x048D00 plus
            // its check bits gives 0x1234. Encoding the word again and comparing the whole code
            // word finds a damaged bit in either part.
            const auto word = static_cast<uint16_t>(codeWord >> 6);
            if (Commands::codeWordOf(word) != codeWord)
            {
                report(refused + ": bad check code");
                return false;
            }
            // Low byte first: 0x1234 is stored as 0x34 0x12.
            bytes.push_back(static_cast<uint8_t>(word));
            bytes.push_back(static_cast<uint8_t>(word >> 8));
        }
        // Tested on the decoded size and before programming, so a refused frame leaves the memory
        // untouched.
        if (address + bytes.size() > Commands::ADDRESS_SPACE)
        {
            report(refused + ": beyond the memory");
            return false;
        }
        m_Memory.program(address, bytes);
        // Both version bytes must lie in this one frame. Data at 0x0110 needs at least 18 bytes to
        // reach 0x0121; the version is then at index 16.
        if (address <= VERSION_ADDRESS && VERSION_ADDRESS + 2 <= address + bytes.size())
        {
            const auto at = bytes.begin() + (VERSION_ADDRESS - address);
            m_NewVersion.assign(at, at + 2);
        }
        // Kept as received, with check codes and padding, since read-back returns code words.
        // Writing the same address again replaces the entry.
        m_Written[address] = std::vector<uint8_t>(frame.begin() + Commands::HEAD_SIZE, frame.end());
        ++m_Writes;
        return true;
    }
    case Commands::READ_FRAME:
    {
        const auto written = m_Written.find(address);
        // A read must repeat the start address and length of a written frame; a part of one, or a
        // range across two, is refused.
        if (frame.size() != Commands::HEAD_SIZE || written == m_Written.end() ||
            written->second.size() != length)
        {
            report(refused + ": nothing written there");
            return false;
        }
        reply = {Commands::ANSWER, command};
        reply.insert(reply.end(), written->second.begin(), written->second.end());
        if (static_cast<int64_t>(address) == m_Options.m_CorruptReadAddress)
        {
            // Flips the lowest bit of the last byte in the reply only; the stored payload stays
            // intact.
            reply.back() ^= 0x01;
            report("prox corrupted the read-back of " + std::to_string(address));
        }
        ++m_Reads;
        return true;
    }
    default:
        report(refused + ": unknown command");
        return false;
    }
}

void ProximityControllerStandIn::report(const std::string& line)
{
    if (m_Options.m_Report)
    {
        m_Options.m_Report(line);
    }
}

} // namespace orv::sim::cocontroller
