#ifndef KARVEX_SIM_AGENT_DOWNLOADAGENT_H
#define KARVEX_SIM_AGENT_DOWNLOADAGENT_H

#include "platform/common/ipc/ObjectServer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orv::common::ipc
{
class RpcBuffer;
}
namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::sim::agent
{

/**
 * The download agent of the other processor, standing in for it on the simulated unit: it
 * serves the agent's named object with the commands of the product's protocol table
 * (devices/local/RpcProtocol.h) for the devices it was given.
 *
 * Each device has a flash image file, "/orv/sim/agent/NAME.img" below the root, laid out in
 * two areas (IMAGES). A flash reads exactly its record's FileSize bytes of the source file
 * through one descriptor, checks them against every checksum of the record and writes those
 * bytes at the destination's offset; a script is not run (its request comes from another
 * process) but its bytes are taken and checked the same way and it is written down, one line
 * "SCRIPT ARGUMENT TIMEOUT" in "/orv/sim/agent/NAME.scripts". A record whose size leaves a
 * checksum unchecked is refused. Both
 * send progress events while they work and a result event at the end, named by the request's tracker string,
 * and are answered from a thread of their own, so queries are answered meanwhile.
 */
class DownloadAgent
{
public:
    struct Module
    {
        std::string m_Name;
        int32_t m_HardwareIndex;
        int32_t m_Version;
        int32_t m_Type;
    };

    struct Image
    {
        const char* m_Name;
        int32_t m_Area;
        uint32_t m_Start;
        uint32_t m_Size;
    };
    /// The areas of every device's flash: "bootloader" (destination "0") and "application"
    /// (destination "Default#Application").
    static const std::vector<Image> IMAGES;
    /// An image whose first big-endian word is this carries its version in the next one: the
    /// agent reports a module's version from the image last flashed into its area.
    static constexpr uint32_t VERSIONED_IMAGE_MAGIC = 0x006E0000;
    static const uint32_t IMAGE_SIZE;
    static const uint32_t PROGRESS_STEPS;

    struct Options
    {
        std::string m_Name;                 ///< the object served; the protocol's by default
        std::string m_Root = "/";           ///< the unit root the image files lie below
        std::vector<std::string> m_Devices; ///< in enumeration order
        std::map<std::string, std::vector<Module>> m_Modules; ///< installed, by device
        int32_t m_HardwareVersion = 1;
        std::set<std::string> m_ErrorDevices;             ///< every command answers status 1
        std::set<std::string> m_SilentDevices;            ///< no command is ever answered
        std::set<std::string> m_FailUpdateDevices;        ///< every flash and script answers status 1
        uint32_t m_StepMs = 0;                            ///< pause per progress step of a flash or script
        std::function<void(const std::string&)> m_Report; ///< one line per request and outcome
    };

    /// Serves the name until destroyed; pBus (may be null: no events) stays the caller's.
    DownloadAgent(const Options& options, orv::communication::ICommunicationClient* pBus);
    ~DownloadAgent();
    DownloadAgent(const DownloadAgent&) = delete;
    DownloadAgent& operator=(const DownloadAgent&) = delete;

    /// The image file of a device below the root.
    std::string imagePath(const std::string& device) const;
    std::string scriptLogPath(const std::string& device) const;

private:
    void handle(orv::common::ipc::ObjectServer& server, orv::common::ipc::ObjectServer::Request& request);
    /// Writes the reply of a query; false when the request cannot be read.
    void answerQuery(int32_t command, const std::string& device, orv::common::ipc::RpcBuffer& in,
                     orv::common::ipc::RpcBuffer& out);
    /// Runs a flash or script and replies; on a thread of its own.
    void runUpdate(uint64_t replyId, int32_t command, std::string device, std::vector<char> request);
    std::string flash(const std::string& device, const std::string& tracker, orv::common::ipc::RpcBuffer& in);
    std::string runScript(const std::string& device, const std::string& tracker,
                          orv::common::ipc::RpcBuffer& in);
    /// The version the image in the module type's area carries; the given one when it has none.
    int32_t flashedVersion(const std::string& device, int32_t type, int32_t version) const;
    void progress(const std::string& tracker, double percent);
    void result(const std::string& tracker, bool succeeded);
    void report(const std::string& line);
    /// The pause of one progress step; false once the agent is stopping.
    bool pauseStep();

    const Options m_Options;
    orv::communication::ICommunicationClient* const m_pBus;
    std::mutex m_WorkersMutex; // guards m_Workers
    std::vector<std::thread> m_Workers;
    std::atomic<bool> m_Stopping{false};
    std::mutex m_StepMutex; // with m_StepCondition: the pause of a step, ended by the destructor
    std::condition_variable m_StepCondition;
    std::mutex m_ReportMutex; // one report line at a time
    // Last: it dispatches into the members above until it is destroyed.
    std::unique_ptr<orv::common::ipc::ObjectServer> m_pServer;
};

} // namespace orv::sim::agent

#endif
