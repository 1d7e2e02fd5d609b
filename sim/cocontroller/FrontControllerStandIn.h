#ifndef KARVEX_SIM_COCONTROLLER_FRONTCONTROLLERSTANDIN_H
#define KARVEX_SIM_COCONTROLLER_FRONTCONTROLLERSTANDIN_H

#include "devices/cocontroller/api/CoControllerFrames.h"
#include "sim/cocontroller/RequestServer.h"
#include "sim/powerc/PowerControllerMemory.h"
#include "sim/standin/EventIdReceiver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::sim::cocontroller
{

/**
 * The front-panel controller as the service meets it on the bus, answering by command byte.
 * An update goes to a download buffer of the controller's own (erased by pages, programmed by
 * blocks, read back by blocks); the copy commands move the buffer into the application area
 * (the legacy one for software below 2.00) or the boot loader area of its memory, which is
 * kept in a file. The switches make it misbehave for tests. A frame it cannot take is
 * reported and left unanswered.
 */
class FrontControllerStandIn
{
public:
    /// Where in the application area a firmware carries its two software version bytes: once
    /// such an application was copied there, the controller answers with them.
    static constexpr uint32_t VERSION_OFFSET = 0x10;

    struct Options
    {
        /// The 64 KiB memory file.
        std::string m_ImagePath = "/orv/sim/front.img";
        /// The two bytes of the software version answer until an application that carries
        /// them is copied: 02 15 is 2.15.
        uint8_t m_SoftwareMajor = 0x02;
        uint8_t m_SoftwareMinor = 0x15;
        uint8_t m_HardwareVersion = 0x12;
        uint8_t m_BootloaderMajor = 1;
        uint8_t m_BootloaderMinor = 5;
        /// Stuck in its boot loader: the software version answer says "none" (04 FF FF).
        bool m_Stuck = false;
        /// Answers this many requests, then none; negative: all.
        int64_t m_AnswerCount = -1;
        /// Requests with this command byte get an error acknowledgement (05 command 01) or,
        /// when they have no acknowledgement, no answer; negative: none.
        int32_t m_FailCommand = -1;
        /// Told one line for each notable thing: a switch that acted, a refused frame, a copy
        /// ("copied application after E erases, W writes, R reads").
        std::function<void(const std::string&)> m_Report;
    };

    /// Serves the requests from the bus client's connection (which it must have already).
    FrontControllerStandIn(orv::communication::CommunicationClient& client,
                           orv::communication::OrvEventSerializer& serializer, const Options& options);

private:
    using Event = orv::velmora::system::swdownload::device::CoControllerEvent;

    /// Dispatch thread.
    void handleRequest(const Event& request);
    /// The reply, or false to leave the frame unanswered.
    bool execute(const std::vector<uint8_t>& frame, uint32_t number, std::vector<uint8_t>& reply);
    void copy(uint32_t start, uint32_t end, const std::string& what);
    void report(const std::string& line);

    const Options m_Options;
    orv::sim::powerc::PowerControllerMemory m_Memory;
    // Dispatch thread only.
    std::vector<uint8_t> m_Buffer;
    uint8_t m_SoftwareMajor;
    uint8_t m_SoftwareMinor;
    uint32_t m_Erases = 0;
    uint32_t m_Writes = 0;
    uint32_t m_Reads = 0;
    // Last member: it unsubscribes before anything it uses is gone.
    RequestServer m_Server;
    orv::sim::standin::EventIdReceiver<Event> m_Receiver;
};

} // namespace orv::sim::cocontroller

#endif
