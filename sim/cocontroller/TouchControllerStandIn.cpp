/*
 * Plays the touch controller, sending its answers directly instead of through the request server,
 * because one request can call for several events in a row. Data blocks are gathered in m_Frame
 * until the end-of-frame command, which appends the frame to the firmware file and reports its
 * statuses. A flash reset has to come first to empty the file and counters, and the init command
 * finally puts a version found in the frames into use.
 */
#include "sim/cocontroller/TouchControllerStandIn.h"

#include "devices/cocontroller/api/TouchControllerCommands.h"

#include <fstream>

namespace orv::sim::cocontroller
{

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_FRONT_CMD;
using orv::carcom::common::ORVEVENT_CARCOM_FRONT_UPDATER_CMD;
using orv::communication::event::OrvEventPtr;
using orv::velmora::system::swdownload::device::CoControllerFrames;
using Commands = orv::velmora::system::swdownload::device::TouchControllerCommands;

TouchControllerStandIn::TouchControllerStandIn(orv::communication::CommunicationClient& client,
                                               orv::communication::OrvEventSerializer& serializer,
                                               const Options& options)
    : m_Client(client), m_Options(options),
      m_Receiver(client, serializer, ORVEVENT_CARCOM_FRONT_UPDATER_CMD,
                 [this](const Event& request) { handleRequest(request); })
{
    // A fresh file: the frames of this run only.
    startImage();
}

void TouchControllerStandIn::startImage()
{
    // Truncating on open is what empties the file; the temporary stream closes again at once. A
    // failure is only reported, and the controller goes on answering.
    if (!std::ofstream(m_Options.m_FirmwarePath, std::ios::binary | std::ios::trunc))
    {
        report("touch cannot start its firmware file " + m_Options.m_FirmwarePath);
    }
}

void TouchControllerStandIn::handleRequest(const Event& request)
{
    if (!request.getData1() || request.getData1()->empty())
    {
        return;
    }
    const std::vector<uint8_t>& frame = *request.getData1();
    if (frame.size() == 1 && frame[0] == Commands::SOFTWARE_VERSION)
    {
        answer({Commands::SOFTWARE_VERSION_REPLY, m_Options.m_SoftwareMajor, m_Options.m_SoftwareMinor});
        return;
    }
    // Requests for the other controllers share the event, so they are passed over without a
    // report.
    if (frame[0] != Commands::REQUEST)
    {
        return;
    }
    // Five bytes are the head: request, command, two offset bytes and the length that DATA_BLOCK
    // reads from frame[4].
    if (frame.size() < 5)
    {
        report("touch refused a request of " + std::to_string(frame.size()) + " bytes");
        return;
    }
    const uint8_t command = frame[1];
    switch (command)
    {
    case Commands::READY:
        answer({Commands::ANSWER, command, Commands::READY_YES, 0x00});
        return;
    case Commands::FLASH_RESET:
        // Each update writes the firmware anew: what an interrupted one left is gone.
        startImage();
        m_Frame.clear();
        m_Frames = 0;
        m_NewVersion.clear();
        // The acknowledgement goes out before the status report that follows it; the other
        // commands with a status keep the same order.
        answer({Commands::ANSWER, command, 0x00, 0x00});
        answer({Commands::ANSWER, Commands::STATUS, Commands::STATUS_C0, 0x00});
        return;
    case Commands::COMMAND08:
        answer({Commands::ANSWER, command, 0x00, 0x00});
        answer({Commands::ANSWER, Commands::STATUS, Commands::STATUS_80, 0x00});
        return;
    case Commands::DATA_BLOCK:
    {
        const uint32_t offset = (static_cast<uint32_t>(frame[2]) << 8) | frame[3];
        // The offset must equal the bytes gathered so far, so blocks arrive in order without gaps
        // or repeats: after two blocks of 0x80 bytes only offset 0x0100 is accepted. A refused
        // block gets no answer and leaves m_Frame as it was.
        if (frame.size() != 5u + frame[4] || offset != m_Frame.size())
        {
            report("touch refused a block at offset " + std::to_string(offset));
            return;
        }
        m_Frame.insert(m_Frame.end(), frame.begin() + 5, frame.end());
        answer({Commands::ANSWER, command, 0x00, 0x00});
        return;
    }
    case Commands::END_OF_FRAME:
    {
        answer({Commands::ANSWER, command, 0x00, 0x00});
        answer({Commands::ANSWER, Commands::STATUS, Commands::STATUS_02, 0x00});
        // m_Frames counts kept frames only, so a repeated frame has the same number as its dropped
        // try. With frame 2 and one time set, the first try of frame 2 is dropped and the second
        // kept. A flash reset does not restore the times left.
        if (m_Frames + 1 == m_Options.m_DropStatusOfFrame && m_Options.m_DropStatusTimes > 0)
        {
            // Not kept: the service sends the frame again.
            --m_Options.m_DropStatusTimes;
            m_Frame.clear();
            report("touch left out the status of frame " + std::to_string(m_Frames + 1));
            return;
        }
        ++m_Frames;
        // A frame begins with the two bytes of its length.
        if (m_Frame.size() >= 6 && m_Frame[2] == VERSION_MARK[0] && m_Frame[3] == VERSION_MARK[1])
        {
            // The frame 00 04 56 52 01 06 sets the pending version to 1.6. The size check above
            // keeps both bytes within the frame.
            m_NewVersion.assign(m_Frame.begin() + 4, m_Frame.begin() + 6);
        }
        // Append mode adds to the frames already kept; the two length bytes are written as well.
        std::ofstream(m_Options.m_FirmwarePath, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(m_Frame.data()),
                   static_cast<std::streamsize>(m_Frame.size()));
        // Emptied so that the first block of the next frame is expected at offset 0 again.
        m_Frame.clear();
        answer({Commands::ANSWER, Commands::STATUS, Commands::STATUS_04, 0x00});
        answer({Commands::ANSWER, Commands::STATUS, Commands::STATUS_80, 0x00});
        return;
    }
    case Commands::BLD_STATE:
        // Drops a half-gathered frame, so the sender has to start over at offset 0.
        m_Frame.clear();
        answer({Commands::ANSWER, command, Commands::STATUS_80, 0x00});
        return;
    case Commands::INIT:
        report("touch programmed " + std::to_string(m_Frames) + " frames");
        // The new version is written into m_Options, which the version answer reads; that is why
        // the options are held as a changeable copy. Without a marked frame the old version stays.
        if (!m_NewVersion.empty())
        {
            m_Options.m_SoftwareMajor = m_NewVersion[0];
            m_Options.m_SoftwareMinor = m_NewVersion[1];
            m_NewVersion.clear();
            report("touch runs software " + std::to_string(m_Options.m_SoftwareMajor) + "." +
                   std::to_string(m_Options.m_SoftwareMinor));
        }
        answer({Commands::ANSWER, command, 0x00, 0x00});
        return;
    default:
        report("touch refused command " + std::to_string(command));
        return;
    }
}

void TouchControllerStandIn::answer(const std::vector<uint8_t>& bytes)
{
    OrvEventPtr event(new Event(ORVEVENT_CARCOM_FRONT_FRONT_CMD, CoControllerFrames::frameOf(bytes), 0));
    m_Client.send(event);
}

void TouchControllerStandIn::report(const std::string& line)
{
    if (m_Options.m_Report)
    {
        m_Options.m_Report(line);
    }
}

} // namespace orv::sim::cocontroller
