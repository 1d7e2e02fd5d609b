#ifndef KARVEX_SIM_POWERC_POWERCONTROLLERSTANDIN_H
#define KARVEX_SIM_POWERC_POWERCONTROLLERSTANDIN_H

#include "devices/local/PowerControllerFrames.h"
#include "sim/powerc/PowerControllerMemory.h"
#include "sim/standin/EventIdReceiver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::sim::powerc
{

/**
 * The power-management controller as the service meets it on the bus: it answers the
 * version, erase, write and read frames over its memory, and a write of the validity mark
 * ends an update. The switches make it misbehave for tests. A frame it cannot take (too
 * short, an unknown command, an offset outside the update area or off its grid) is reported
 * and left unanswered.
 */
class PowerControllerStandIn
{
public:
    /// Where in the update area a firmware carries its version text (the block after the
    /// validity mark): once a firmware is marked valid, the controller answers with its text.
    static constexpr uint32_t VERSION_OFFSET = 8;

    struct Options
    {
        /// The 64 KiB memory file.
        std::string m_ImagePath = "/orv/sim/powerc.img";
        /// The answer to the version frame while no valid firmware carries a version.
        std::string m_Version = "PWRC0110";
        /// Answers this many requests, then none; negative: all.
        int64_t m_AnswerCount = -1;
        /// Instead of answering request number n (1 = the first), the bus's lost-event notice for
        /// it is sent with m_LostError; 0: none.
        uint32_t m_LoseRequest = 0;
        int32_t m_LostError = 5;
        /// The read of the block at this offset answers with one bit flipped; negative: none.
        int32_t m_CorruptReadOffset = -1;
        /// Published before every answer when set: the power management's six status values.
        bool m_PublishStatus = false;
        std::array<int, 6> m_Status{};
        /// Told one line for each notable thing: a switch that acted, a refused frame, the mark
        /// ("marked valid after E erases, W writes, R reads", counted since the last mark).
        std::function<void(const std::string&)> m_Report;
    };

    /// Serves the requests from the bus client's connection (which it must have already).
    PowerControllerStandIn(orv::communication::CommunicationClient& client,
                           orv::communication::OrvEventSerializer& serializer, const Options& options);

private:
    using Event = orv::velmora::system::swdownload::device::PowerControllerEvent;

    /// Dispatch thread.
    void handleRequest(const Event& request);
    /// The reply's data, or false to leave the frame unanswered.
    bool execute(const std::vector<uint8_t>& frame, uint32_t number, std::vector<uint8_t>& data);
    /// The version text of the firmware marked valid, else the option's.
    std::vector<uint8_t> flashedVersion();
    void reply(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& data);
    void report(const std::string& line);

    orv::communication::CommunicationClient& m_Client;
    const Options m_Options;
    PowerControllerMemory m_Memory;
    // Dispatch thread only. The counts are those of the update in progress.
    uint32_t m_Requests = 0;
    uint32_t m_Erases = 0;
    uint32_t m_Writes = 0;
    uint32_t m_Reads = 0;
    // Last member: it unsubscribes before anything it uses is gone.
    orv::sim::standin::EventIdReceiver<Event> m_Receiver;
};

} // namespace orv::sim::powerc

#endif
