#ifndef KARVEX_SIM_DISPLAY_EXTENDEDDISPLAY_H
#define KARVEX_SIM_DISPLAY_EXTENDEDDISPLAY_H

#include "devices/can/api/AbtDeviceDescription.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::sim::display
{

/**
 * The display's side of the extended protocol, played from the service's frames: it
 * synchronises when told the bus is stable, follows the control values it is sent, and once
 * the download is available reports downloading, asks for the update description, then opens,
 * reads (block by block, with progress) and closes the file of every module announced with a
 * version, keeps what it read in a file per module beside its image, takes the versions and
 * restarts its application when told to. The faults make it fall silent mid-transfer, refuse a
 * block with an error report, or restart in the middle of a transfer; each acts once.
 */
class ExtendedDisplay
{
public:
    using Bytes = std::vector<uint8_t>;
    using Description = orv::velmora::system::swdownload::device::abt::AbtDeviceDescription;

    struct Options
    {
        Description m_Description;
        /// A module's data goes to PREFIX.NAME.app or PREFIX.NAME.bl.
        std::string m_ModulePrefix;
        /// On download available, first report rebooting and restart into the boot loader.
        bool m_RebootForDownload = false;
        /// After this many blocks (from 1), silent for good; 0: never.
        uint32_t m_SilentAfterBlocks = 0;
        /// Block number n answered with the display's error report m_RefuseCode; 0: never.
        uint32_t m_RefuseBlock = 0;
        uint8_t m_RefuseCode = 0x85;
        /// At block number n the display restarts; 0: never.
        uint32_t m_RestartAtBlock = 0;
    };

    ExtendedDisplay(const Options& options, std::function<void(const Bytes&)> send,
                    std::function<void(const std::string&)> report);

    /// True when the frame is one of the extended protocol (then handled).
    bool handle(const Bytes& frame);

private:
    struct Fetch
    {
        std::string name;
        uint8_t hwIndex;
        uint8_t kind;
        uint32_t version;
    };

    void onControl(uint8_t value);
    void onDescription(const Description& announced);
    void openNext();
    void onOpened(uint8_t handle, uint32_t size);
    void onBlock(uint8_t handle, uint32_t offset, const Bytes& data);
    void onClosed();
    void restart(const std::string& why);
    void reportStatus(uint8_t status);

    const Options m_Options;
    const std::function<void(const Bytes&)> m_Send;
    const std::function<void(const std::string&)> m_Report;
    // One thread (the stand-in's dispatch thread) only.
    Description m_Description;
    std::vector<Fetch> m_Fetches;
    size_t m_Next = 0;
    uint8_t m_Handle = 0;
    uint32_t m_Size = 0;
    Bytes m_Data;
    uint32_t m_Blocks = 0;
    bool m_Rebooted = false;
    bool m_Silent = false;
    bool m_Refused = false;
    bool m_Restarted = false;
};

} // namespace orv::sim::display

#endif
