#ifndef KARVEX_SIM_RADIO_RADIOSTANDIN_H
#define KARVEX_SIM_RADIO_RADIOSTANDIN_H

#include "bus/event/OrvEvent.h"
#include "devices/local/SdarsUpdateEvents.h"
#include "sim/standin/EventIdReceiver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace orv::sim::radio
{

/**
 * The radio service as the SDARS tuner update meets it on the bus: it answers the version
 * request with the tuner's firmware version and each start with progress events and one
 * result, after reading the named firmware file (the start's network prefix stripped) from
 * its own file system. A start without the prefix, or naming a file it cannot read, ends
 * with a failure result. The switches make it misbehave for tests.
 */
class RadioStandIn
{
public:
    struct Options
    {
        /// The tuner's firmware version, (a << 16) | (b << 8) | c.
        uint32_t m_Version = 0xA1004;
        /// Leaves the version request unanswered.
        bool m_NoVersion = false;
        /// Takes a start and answers nothing.
        bool m_SilentUpdate = false;
        /// The result of every update; 0 is success.
        uint8_t m_Result = 0;
        /// Told one line for each notable thing: a file flashed ("flashed PATH, N bytes"), a
        /// refused start, a switch that acted.
        std::function<void(const std::string&)> m_Report;
    };

    /// The result sent when the start names no readable firmware file.
    static constexpr uint8_t RESULT_FILE_ERROR = 1;

    /// Serves the requests from the bus client's connection (which it must have already).
    RadioStandIn(orv::communication::CommunicationClient& client,
                 orv::communication::OrvEventSerializer& serializer, const Options& options);

    /// "A.B.C" (up to three numbers, each 0..255) as a version; std::invalid_argument otherwise.
    static uint32_t parseVersion(const std::string& text);

private:
    using StartEvent = orv::velmora::system::swdownload::device::SdarsStartEvent;

    /// Dispatch thread.
    void handleVersionRequest();
    void handleStart(const StartEvent& start);
    void sendResult(uint8_t result);
    void report(const std::string& line);

    orv::communication::CommunicationClient& m_Client;
    const Options m_Options;
    /// The version reported: the option's until a flash succeeds, then the flashed file's.
    std::atomic<uint32_t> m_Version;
    // Last members: they unsubscribe before anything they use is gone.
    orv::sim::standin::EventIdReceiver<orv::communication::event::OrvEvent> m_VersionReceiver;
    orv::sim::standin::EventIdReceiver<StartEvent> m_StartReceiver;
};

} // namespace orv::sim::radio

#endif
