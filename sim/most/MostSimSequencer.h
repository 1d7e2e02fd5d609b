#ifndef KARVEX_SIM_MOST_MOSTSIMSEQUENCER_H
#define KARVEX_SIM_MOST_MOSTSIMSEQUENCER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orv::sim::most
{

class MostSimDevice;

/// Faults a sequenced device can show.
struct MostSimFaults
{
    /// After this many blocks the device falls silent for good (-1: never).
    int vanishAfterBlocks = -1;
    /// On falling silent, the ring first reports the function block gone (ring offline).
    bool ringOfflineOnVanish = false;
    /// The block request with this number (from 0) names a file the manager never opened,
    /// so it is refused (-1: never).
    int badBlockRequest = -1;
    /// Asked to start its application, the device reports that it reboots and never returns.
    bool neverReboots = false;
};

/**
 * Plays one simulated device through the manager's commands, on a thread of its own: it
 * follows the mode it is told (normal operation, download mode, start application), and
 * when the download is handed to it, reports downloading, asks which modules to load, reads
 * each module's file block by block with keep-alives and progress, closes it and reports
 * the download finished. Destroying it cancels the device's requests for good.
 */
class MostSimSequencer
{
public:
    MostSimSequencer(MostSimDevice& device, MostSimFaults faults = MostSimFaults());
    ~MostSimSequencer();
    MostSimSequencer(const MostSimSequencer&) = delete;
    MostSimSequencer& operator=(const MostSimSequencer&) = delete;

    /**
     * Called on the device's thread after every block it read, with the number of blocks read
     * so far, before it asks for the next one: a test acts between two reads of the device.
     * Set before the manager hands the device its download.
     */
    void setBlockHook(std::function<void(uint32_t)> hook);

    /// Blocks read so far.
    uint32_t getBlocksRead();
    /// Modules whose file was read to the end and closed.
    uint32_t getModulesLoaded();
    /// The bytes the device holds of a module's file: what it read of the last one it read to
    /// the end and closed; empty when it holds none. fileType as in OpenSystemFile_FB.
    std::string getLoadedFile(const std::string& module, uint8_t fileType);
    bool hasVanished();
    /// No command waits and none is being followed: the device waits for the manager.
    bool isIdle();

private:
    void run();
    void follow(uint8_t command);
    void download();
    bool blockAllowed();

    MostSimDevice& m_Device;
    const MostSimFaults m_Faults;
    std::mutex m_Mutex; // guards the fields below
    std::condition_variable m_Changed;
    std::deque<uint8_t> m_Commands;
    bool m_Stop;
    bool m_Vanished;
    bool m_Busy;
    uint32_t m_BlocksRead;
    uint32_t m_BlockRequests;
    uint32_t m_ModulesLoaded;
    std::map<std::string, std::string> m_LoadedFiles; // "module/fileType" -> bytes
    std::function<void(uint32_t)> m_BlockHook;
    std::thread m_Thread; // last: started once the fields are set
};

} // namespace orv::sim::most

#endif
