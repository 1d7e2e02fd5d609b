#ifndef KARVEX_SIM_COCONTROLLER_PROXIMITYCONTROLLERSTANDIN_H
#define KARVEX_SIM_COCONTROLLER_PROXIMITYCONTROLLERSTANDIN_H

#include "devices/cocontroller/api/CoControllerFrames.h"
#include "sim/cocontroller/RequestServer.h"
#include "sim/powerc/PowerControllerMemory.h"
#include "sim/standin/EventIdReceiver.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orv::sim::cocontroller
{

/**
 * The proximity controller as the service meets it on the bus: it answers the flash-reset,
 * write, read-back, re-initialisation and ready requests, checks every code word of a write
 * and programs its data words into its memory (a file, erased by flash-reset step 2). A frame
 * it cannot take is reported and left unanswered.
 */
class ProximityControllerStandIn
{
public:
    /// Where a firmware carries its two software version bytes: once a firmware that writes
    /// them is programmed, the controller answers with them.
    static constexpr uint32_t VERSION_ADDRESS = 0x0120;

    struct Options
    {
        /// The 64 KiB memory file.
        std::string m_ImagePath = "/orv/sim/prox.img";
        /// The two bytes of the software version answer: 1 and 5 give 105.
        uint8_t m_SoftwareMajor = 1;
        uint8_t m_SoftwareMinor = 5;
        /// Answers this many requests, then none; negative: all.
        int64_t m_AnswerCount = -1;
        /// The read-back of the frame at this address answers with one bit flipped; negative: none.
        int32_t m_CorruptReadAddress = -1;
        std::function<void(const std::string&)> m_Report;
    };

    ProximityControllerStandIn(orv::communication::CommunicationClient& client,
                               orv::communication::OrvEventSerializer& serializer, const Options& options);

private:
    using Event = orv::velmora::system::swdownload::device::CoControllerEvent;

    void handleRequest(const Event& request);
    bool execute(const std::vector<uint8_t>& frame, uint32_t number, std::vector<uint8_t>& reply);
    void report(const std::string& line);

    const Options m_Options;
    orv::sim::powerc::PowerControllerMemory m_Memory;
    // Dispatch thread only: the payload of each written frame by address, for its read-back.
    std::map<uint32_t, std::vector<uint8_t>> m_Written;
    uint32_t m_Writes = 0;
    uint32_t m_Reads = 0;
    uint8_t m_SoftwareMajor;
    uint8_t m_SoftwareMinor;
    // The version bytes of the firmware being programmed, empty until a frame writes them.
    std::vector<uint8_t> m_NewVersion;
    RequestServer m_Server;
    orv::sim::standin::EventIdReceiver<Event> m_Receiver;
};

} // namespace orv::sim::cocontroller

#endif
