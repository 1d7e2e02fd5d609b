#ifndef KARVEX_SIM_DISPLAY_DISPLAYSTANDIN_H
#define KARVEX_SIM_DISPLAY_DISPLAYSTANDIN_H

#include "devices/can/api/AbtCanFrames.h"
#include "devices/can/api/AbtPageInformation.h"
#include "sim/display/DisplayMemory.h"
#include "sim/display/ExtendedDisplay.h"
#include "sim/standin/EventIdReceiver.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::sim::display
{

/**
 * The display as the service meets it on the bus, in the basic protocol: it answers every
 * basic command over its pages and EEPROM, keeps its mode (application or boot loader) and
 * its application signature, and takes pages only in the boot loader with the signature
 * cleared. In extended mode it also plays the extended protocol (ExtendedDisplay). The switches make it
 * misbehave for tests. A frame it cannot take (unknown, of the wrong length, outside its memory) is reported
 * and answered with an error where the command has a result byte, else left unanswered.
 */
class DisplayStandIn
{
public:
    using Bytes = std::vector<uint8_t>;
    using Frames = orv::velmora::system::swdownload::device::abt::AbtCanFrames;

    struct Options
    {
        /// The EEPROM and the pages.
        std::string m_ImagePath = "/orv/sim/display.img";
        orv::velmora::system::swdownload::device::abt::AbtPageInformation m_Pages{256, 64, 2, 65};
        /// Four variant and two hardware-version characters.
        std::string m_HwVariant = "ABT11A";
        std::string m_AppVersion = "1.2";
        std::string m_BoloVersion = "0.9";
        std::string m_PartNumber = "8K0919604AB";
        /// Answers this many frames, then none; negative: all.
        int64_t m_AnswerCount = -1;
        /// Instead of answering frame number n (1 = the first), the bus's lost-event notice for
        /// it is sent with m_LostError; 0: none.
        uint32_t m_LoseFrame = 0;
        int32_t m_LostError = 5;
        /// Commands answered with a non-zero result byte (or, without one, left unanswered).
        std::string m_ErrorCommands;
        /// Those only at their m_ErrorFrom-th to (m_ErrorFrom + m_ErrorCount - 1)-th frame,
        /// counted per command from 1; m_ErrorCount 0: at every frame.
        uint32_t m_ErrorFrom = 1;
        uint32_t m_ErrorCount = 0;
        /// Commands answered with a frame of the wrong form.
        std::string m_MalformedCommands;
        /// Also speak the extended protocol, with these options.
        bool m_Extended = false;
        ExtendedDisplay::Options m_ExtendedOptions;
        /// Told one line for each notable thing.
        std::function<void(const std::string&)> m_Report;
    };

    /// Serves the frames from the bus client's connection (which it must have already).
    DisplayStandIn(orv::communication::CommunicationClient& client,
                   orv::communication::OrvEventSerializer& serializer, const Options& options);

private:
    using Event = orv::velmora::system::swdownload::device::abt::AbtCanEvent;

    /// Dispatch thread.
    void handleFrame(const Event& event);
    /// The answer, or empty to leave the frame unanswered.
    Bytes execute(const Bytes& frame, bool error);
    uint8_t writePage(const Bytes& frame, bool error);
    void send(const Bytes& frame);
    void report(const std::string& line);

    orv::communication::CommunicationClient& m_Client;
    const Options m_Options;
    DisplayMemory m_Memory;
    // Dispatch thread only.
    uint32_t m_Frames = 0;
    std::map<uint8_t, uint32_t> m_CommandFrames; // frames of each command so far
    bool m_BootLoader = false;
    bool m_Signature = true;
    uint32_t m_PagesWritten = 0;
    std::string m_PartNumber;
    std::unique_ptr<ExtendedDisplay> m_pExtended; // null in the basic protocol only
    // Last member: it unsubscribes before anything it uses is gone.
    orv::sim::standin::EventIdReceiver<Event> m_Receiver;
};

} // namespace orv::sim::display

#endif
