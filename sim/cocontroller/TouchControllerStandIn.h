#ifndef KARVEX_SIM_COCONTROLLER_TOUCHCONTROLLERSTANDIN_H
#define KARVEX_SIM_COCONTROLLER_TOUCHCONTROLLERSTANDIN_H

#include "devices/cocontroller/api/CoControllerFrames.h"
#include "sim/standin/EventIdReceiver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::sim::cocontroller
{

/**
 * The touch controller as the service meets it on the bus: it answers each request and sends
 * the status reports that follow a flash reset, command 08 and each end of frame. It puts
 * every frame together from its blocks and appends it, once complete, to its firmware file,
 * which each flash reset starts anew.
 */
class TouchControllerStandIn
{
public:
    /// A frame whose data (after its two length bytes) begins with these two bytes carries the software
    /// version bytes after them: once the firmware is programmed, the controller answers with those.
    static constexpr uint8_t VERSION_MARK[2] = {0x56, 0x52};

    struct Options
    {
        /// The frames received, one after the other, as they came.
        std::string m_FirmwarePath = "/orv/sim/touch.bin";
        uint8_t m_SoftwareMajor = 1;
        uint8_t m_SoftwareMinor = 5;
        /// The status 04 after this frame (1 = the first) is left out m_DropStatusTimes times;
        /// 0: never. Four times in a row fail the update (the service repeats a frame 3 times).
        uint32_t m_DropStatusOfFrame = 0;
        uint32_t m_DropStatusTimes = 1;
        std::function<void(const std::string&)> m_Report;
    };

    TouchControllerStandIn(orv::communication::CommunicationClient& client,
                           orv::communication::OrvEventSerializer& serializer, const Options& options);

private:
    using Event = orv::velmora::system::swdownload::device::CoControllerEvent;

    void handleRequest(const Event& request);
    /// Empties the firmware file.
    void startImage();
    void answer(const std::vector<uint8_t>& bytes);
    void report(const std::string& line);

    orv::communication::CommunicationClient& m_Client;
    Options m_Options;
    // Dispatch thread only.
    std::vector<uint8_t> m_Frame;
    uint32_t m_Frames = 0;
    // The version bytes of the firmware being programmed, empty until a frame carries them.
    std::vector<uint8_t> m_NewVersion;
    orv::sim::standin::EventIdReceiver<Event> m_Receiver;
};

} // namespace orv::sim::cocontroller

#endif
