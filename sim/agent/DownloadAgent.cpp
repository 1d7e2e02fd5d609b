/*
 * Serves download requests for a configured list of devices, with image files and script logs
 * below a root folder in place of real flash. The object server passes each request to handle,
 * which decodes command and device index and answers queries itself, while each flash or script
 * gets a worker thread that replies when it ends. A worker checks the payload against its checksum
 * record, goes through paced progress steps and sends events to the bus, if there is one. The
 * destructor sets m_Stopping to cut the pauses short and joins the workers before it drops the
 * server they reply through. Version queries read the image file, so a flash changes later
 * answers.
 */
#include "sim/agent/DownloadAgent.h"

#include "bus/ICommunicationClient.h"
#include "control/api/DeviceCodes.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "devices/local/RpcProtocol.h"
#include "files/LinkFreePath.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckedPayload.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/Clock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orv::sim::agent
{

using orv::common::ipc::ObjectServer;
using orv::common::ipc::RpcBuffer;
namespace protocol = orv::velmora::system::swdownload::rpc::protocol;
namespace swdl = orv::velmora::system::swdownload;

// Each entry is name, area number, start and size. The order is fixed, because flash and
// flashedVersion use index 0 for the bootloader and 1 for the application. The areas adjoin:
// 0x40000 is both the bootloader's end and the application's start.
const std::vector<DownloadAgent::Image> DownloadAgent::IMAGES{{"bootloader", 0, 0, 0x40000},
                                                              {"application", 1, 0x40000, 0xC0000}};
// Equals the end of the last area, 0x40000 + 0xC0000. It is the length of every image file and the
// bound for flash offsets, so it has to change together with the table.
const uint32_t DownloadAgent::IMAGE_SIZE = 0x100000;
const uint32_t DownloadAgent::PROGRESS_STEPS = 4;

namespace
{
// Joined to the root and a device name by plain concatenation, hence the slash at both ends: root
// "/tmp/u" and device "d" give "/tmp/u/orv/sim/agent/d.img".
const char* const AGENT_FOLDER = "/orv/sim/agent/";

/// A request the agent cannot read or serve: answered with status 1 and the text.
class Refusal : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A template because handle reads the request's own data while a worker reads its copy as a vector
// of char. Both callers keep the vector alive for as long as they read from the buffer.
template <class Byte> RpcBuffer readerOf(const std::vector<Byte>& bytes)
{
    RpcBuffer in(0);
    in.init(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return in;
}

// Replies start with the status, so a caller can tell from the first integer whether a text or
// results follow.
RpcBuffer errorReply(const std::string& message)
{
    RpcBuffer out;
    out.storeInt(protocol::STATUS_ERROR);
    out.storeString(message);
    return out;
}

std::string commandName(int32_t command)
{
    return std::to_string(command);
}

/// The most bytes of a script the agent takes.
constexpr uint64_t MAX_SCRIPT_SIZE = 1048576;

/**
 * Exactly the record's bytes of the file at path, read once from one descriptor and checked:
 * what the agent writes or runs is what it checked, whatever the file holds after them or
 * becomes meanwhile. A record with checksums is checked whatever its check type says, and
 * its size must have one block per checksum: a size that leaves one unchecked would let bytes
 * nobody signed through.
 */
std::vector<uint8_t> checkedBytes(const std::string& path, const swdl::checksum::CheckSumData& record,
                                  uint64_t maxSize, const std::string& tooLong)
{
    // Works on a copy, since the check type may be changed below and the caller's record is const.
    swdl::checksum::CheckSumData checked = record;
    if (record.getNumberOfCheckSums() != 0)
    {
        if (!record.hasOneBlockPerCheckSum())
        {
            throw Refusal(path + ": a size of " + std::to_string(record.getFileSize()) +
                          " bytes leaves checksums of its record unchecked");
        }
        checked.setCheckType(swdl::checksum::CheckSumData::CheckReadData);
    }
    const int fd = swdl::utils::LinkFreePath::openForReading(path);
    if (fd < 0)
    {
        throw Refusal(swdl::utils::LinkFreePath::refusal(path, errno));
    }
    try
    {
        return swdl::utils::readCheckedPayload(fd, checked, maxSize, tooLong);
    }
    catch (const std::runtime_error& e)
    {
        // The kind of failure is told by the exception's text alone: the prefix "Checksum Error",
        // or the very tooLong text passed in. Rewording either side would turn these cases into
        // the general "cannot read" refusal.
        const std::string what = e.what();
        if (what.rfind("Checksum Error", 0) == 0)
        {
            throw Refusal("checksum mismatch of " + path);
        }
        if (what == tooLong)
        {
            throw Refusal(tooLong);
        }
        throw Refusal("cannot read " + path + ": " + what);
    }
}

/// A device name that may become part of a file name below the agent's folder.
bool isPlainName(const std::string& name)
{
    // A slash would move the file out of the agent's folder, and an empty name would give a file
    // called just ".img".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}
} // namespace

DownloadAgent::DownloadAgent(const Options& options, orv::communication::ICommunicationClient* pBus)
    : m_Options(options), m_pBus(pBus)
{
    // Names are checked before anything is created, and the server comes last, so the folder
    // exists before the first request can arrive.
    for (const std::string& device : m_Options.m_Devices)
    {
        if (!isPlainName(device))
        {
            throw std::invalid_argument("device name not usable in a file name: \"" + device + "\"");
        }
    }
    std::filesystem::create_directories(m_Options.m_Root + AGENT_FOLDER);
    const std::string name = m_Options.m_Name.empty() ? protocol::CHANNEL_NAME : m_Options.m_Name;
    m_pServer = std::make_unique<ObjectServer>(
        name, [this](ObjectServer& server, ObjectServer::Request& request) { handle(server, request); });
}

DownloadAgent::~DownloadAgent()
{
    {
        // The flag is set under the mutex the pauses wait with. Otherwise a worker could test it,
        // miss the notification and sleep out its whole step.
        std::lock_guard<std::mutex> lock(m_StepMutex);
        m_Stopping = true;
    }
    m_StepCondition.notify_all();
    std::vector<std::thread> workers;
    {
        // The list is swapped out so that the joins happen without the lock; a handler needing
        // m_WorkersMutex meanwhile is not held up until the last worker ends.
        std::lock_guard<std::mutex> lock(m_WorkersMutex);
        workers.swap(m_Workers);
    }
    // m_pServer has to exist until these joins are over, because runUpdate sends its reply through
    // it. A stopped flash ends after its current step and fails.
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    m_pServer.reset();
    // A request taken while the workers were joined started one more.
    for (std::thread& worker : m_Workers)
    {
        worker.join();
    }
}

std::string DownloadAgent::imagePath(const std::string& device) const
{
    return m_Options.m_Root + AGENT_FOLDER + device + ".img";
}

std::string DownloadAgent::scriptLogPath(const std::string& device) const
{
    return m_Options.m_Root + AGENT_FOLDER + device + ".scripts";
}

void DownloadAgent::report(const std::string& line)
{
    // The handler and the workers may report at the same time, so the lock lets one line through
    // at a time. The callback must not call back into report, as the mutex would be taken twice.
    if (m_Options.m_Report)
    {
        std::lock_guard<std::mutex> lock(m_ReportMutex);
        m_Options.m_Report(line);
    }
}

bool DownloadAgent::pauseStep()
{
    // True means the step's time has passed, false that the agent is stopping. The predicate ends
    // the wait early and also keeps a spurious wakeup from shortening a step.
    std::unique_lock<std::mutex> lock(m_StepMutex);
    const orv::common::time::Clock::Deadline end =
        orv::common::time::Clock::deadlineAfter(m_Options.m_StepMs);
    orv::common::time::Clock::waitUntil(m_StepCondition, lock, end, [this] { return m_Stopping.load(); });
    return !m_Stopping;
}

void DownloadAgent::handle(ObjectServer& server, ObjectServer::Request& request)
{
    // A request without a reply is dropped entirely, even a flash, since its outcome could not be
    // returned.
    if (!request.expectsReply())
    {
        return;
    }
    RpcBuffer in = readerOf(request.m_Data);
    int32_t command = 0;
    int32_t index = -1;
    try
    {
        command = in.getInt();
        // Handled ahead of the index, because this command carries none. The names go out in list
        // order, and a name's position is the index later requests must use.
        if (command == protocol::ENUMERATE.m_Number)
        {
            report("request enumerate");
            RpcBuffer out;
            out.storeInt(protocol::STATUS_OK);
            out.storeInt(static_cast<int32_t>(m_Options.m_Devices.size()));
            for (const std::string& device : m_Options.m_Devices)
            {
                out.storeString(device);
            }
            server.reply(request.m_ReplyId, out);
            return;
        }
        const protocol::Command* pCommand = protocol::findCommand(command);
        if (pCommand == nullptr)
        {
            throw Refusal("unknown command " + std::to_string(command));
        }
        index = in.getInt();
        // The sign is tested before the cast, which would turn -1 into a huge number. With two
        // devices, 0 and 1 are valid.
        if (index < 0 || static_cast<size_t>(index) >= m_Options.m_Devices.size())
        {
            throw Refusal("no device " + std::to_string(index));
        }
    }
    catch (const std::exception& e)
    {
        report("refused " + commandName(command) + ": " + e.what());
        server.reply(request.m_ReplyId, errorReply(e.what()));
        return;
    }
    const std::string& device = m_Options.m_Devices[static_cast<size_t>(index)];
    report("request " + commandName(command) + " " + device);
    // Tested before the error switches, so a device named in both --silent and --error stays
    // silent.
    if (m_Options.m_SilentDevices.count(device) != 0)
    {
        // Held: the caller's wait has to end it.
        return;
    }
    const bool update = command == protocol::FLASH.m_Number || command == protocol::RUN_SCRIPT.m_Number;
    // An error device fails at every command, while a fail-update device fails only here for
    // flashes and scripts and still has its queries answered.
    if (m_Options.m_ErrorDevices.count(device) != 0 ||
        (update && m_Options.m_FailUpdateDevices.count(device) != 0))
    {
        server.reply(request.m_ReplyId, errorReply("device " + device + " failed"));
        return;
    }
    if (update)
    {
        std::lock_guard<std::mutex> lock(m_WorkersMutex);
        // The destructor sets the flag before it takes this mutex to collect the workers. So a
        // handler either sees the flag here, or has added its thread before the list is swapped
        // out.
        if (m_Stopping)
        {
            server.fail(request.m_ReplyId, ESHUTDOWN);
            return;
        }
        // The thread gets its own copies of the device name and request bytes, as it runs on after
        // this call has returned and the request may be gone.
        m_Workers.emplace_back(&DownloadAgent::runUpdate, this, request.m_ReplyId, command, device,
                               std::vector<char>(request.m_Data.begin(), request.m_Data.end()));
        return;
    }
    RpcBuffer out;
    try
    {
        answerQuery(command, device, in, out);
    }
    catch (const std::exception& e)
    {
        report("refused " + commandName(command) + " " + device + ": " + e.what());
        // Replaces the whole buffer, so an OK status stored before the exception does not precede
        // the error text.
        out = errorReply(e.what());
    }
    server.reply(request.m_ReplyId, out);
}

void DownloadAgent::answerQuery(int32_t command, const std::string& device, RpcBuffer& in, RpcBuffer& out)
{
    if (command == protocol::GET_HW_VERSION.m_Number)
    {
        out.storeInt(protocol::STATUS_OK);
        out.storeInt(m_Options.m_HardwareVersion);
    }
    else if (command == protocol::GET_DOWNLOAD_TYPE.m_Number)
    {
        // The reader already stands behind command and index. Text and destination must be taken
        // in this order, the order in which the request holds them.
        std::istringstream text(in.getString());
        const std::string destination = in.getString();
        swdl::module::ModuleIdentifier module("", swdl::device::DeviceIdentifier(device));
        if (!(text >> module))
        {
            throw Refusal("module text not readable");
        }
        // Either sign is enough: a module of bootloader type, or the bootloader destination with a
        // module of another type.
        const bool bootloader = module.getModuleType() == swdl::module::MODULE_TYPE_BOOTLOADER ||
                                destination == protocol::BOOTLOADER_DESTINATION;
        out.storeInt(protocol::STATUS_OK);
        out.storeInt(bootloader ? swdl::device::DownloadType::bootloader
                                : swdl::device::DownloadType::application);
    }
    else if (command == protocol::GET_SW_VERSIONS.m_Number)
    {
        const auto it = m_Options.m_Modules.find(device);
        const std::vector<Module> none;
        // A device without configured modules is no error: it gets status OK and a count of 0.
        const std::vector<Module>& modules = it != m_Options.m_Modules.end() ? it->second : none;
        out.storeInt(protocol::STATUS_OK);
        out.storeInt(static_cast<int32_t>(modules.size()));
        for (const Module& module : modules)
        {
            out.storeString(module.m_Name);
            out.storeInt(module.m_HardwareIndex);
            // The configured version is only the fallback; a versioned image flashed into the
            // module's area overrides it.
            out.storeInt(flashedVersion(device, module.m_Type, module.m_Version));
            out.storeInt(module.m_Type);
        }
    }
    else if (command == protocol::GET_IMAGE_AREA.m_Number)
    {
        const std::string name = in.getString();
        // For "application" the reply holds area 1, start 262144 and size 786432. A name outside
        // the table is refused after the loop.
        for (const Image& image : IMAGES)
        {
            if (name == image.m_Name)
            {
                out.storeInt(protocol::STATUS_OK);
                out.storeInt(image.m_Area);
                out.storeInt(static_cast<int32_t>(image.m_Start));
                out.storeInt(static_cast<int32_t>(image.m_Size));
                return;
            }
        }
        throw Refusal("no image " + name);
    }
    else
    {
        // Reached by every command the protocol knows that has no branch above, since handle has
        // already refused unknown numbers. A command added to the protocol gets this answer until
        // it has its own branch.
        out.storeInt(protocol::STATUS_OK);
        out.storeInt(1); // protected
        out.storeInt(1); // has a flash
    }
}

void DownloadAgent::runUpdate(uint64_t replyId, int32_t command, std::string device,
                              std::vector<char> request)
{
    RpcBuffer in = readerOf(request);
    std::string tracker;
    RpcBuffer out;
    try
    {
        // Skips the command and the device index, two integers of four bytes that handle has
        // already read, to reach the tracker.
        in.setPos(8);
        tracker = in.getString();
        const std::string outcome =
            command == protocol::FLASH.m_Number ? flash(device, tracker, in) : runScript(device, tracker, in);
        // The result event goes to the bus before the reply, on success and on failure alike.
        result(tracker, true);
        report(outcome);
        out.storeInt(protocol::STATUS_OK);
    }
    catch (const std::exception& e)
    {
        report("failed " + commandName(command) + " " + device + ": " + e.what());
        // An empty tracker means that reading failed before it was known, so no event could be
        // matched to an update; the error reply still goes out.
        if (!tracker.empty())
        {
            result(tracker, false);
        }
        out = errorReply(e.what());
    }
    m_pServer->reply(replyId, out);
}

std::string DownloadAgent::flash(const std::string& device, const std::string& tracker, RpcBuffer& in)
{
    const std::string source = in.getString();
    const std::string destination = in.getString();
    swdl::checksum::CheckSumData checkSums;
    in >> checkSums;

    uint64_t offset = 0;
    // A destination is a name or a decimal offset: "262144" means the same place as the default
    // application. Ten digits at most keep std::stoull from overflowing.
    if (destination == protocol::BOOTLOADER_DESTINATION)
    {
        offset = IMAGES[0].m_Start;
    }
    else if (destination == swdl::device::IDefaultDownloadDevice::defaultApplication)
    {
        offset = IMAGES[1].m_Start;
    }
    else if (!destination.empty() && destination.find_first_not_of("0123456789") == std::string::npos &&
             destination.size() <= 10)
    {
        offset = std::stoull(destination);
    }
    else
    {
        throw Refusal("unknown destination " + destination);
    }
    // Must come before the subtraction below, which is unsigned and would wrap to a huge limit.
    // Offset 1048575 is the last accepted and leaves room for one byte.
    if (offset >= IMAGE_SIZE)
    {
        throw Refusal(source + " does not fit the flash at " + std::to_string(offset));
    }
    // The payload is read and checked in full before the image is opened, so a refused one leaves
    // the earlier image as it was.
    const std::vector<uint8_t> bytes =
        checkedBytes(source, checkSums, IMAGE_SIZE - offset,
                     source + " does not fit the flash at " + std::to_string(offset));
    if (bytes.empty())
    {
        throw Refusal("input file length is 0 Byte");
    }
    report("flash " + device + " " + tracker + " started");
    // There is no O_TRUNC, so flashing one area keeps the other. ftruncate brings the file to full
    // flash size, and bytes it adds read as zero. O_NOFOLLOW refuses a symbolic link at the
    // image's path.
    const int image = ::open(imagePath(device).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (image < 0 || ::ftruncate(image, IMAGE_SIZE) != 0)
    {
        if (image >= 0)
        {
            ::close(image);
        }
        throw Refusal("cannot open the image of " + device);
    }
    // Rounded up so that four steps cover everything: 10 bytes give a step of 3 and pieces of 3,
    // 3, 3 and 1. With 5 bytes the pieces are 2, 2, 1 and 0, which is why a count of 0 is accepted
    // below.
    const size_t step = (bytes.size() + PROGRESS_STEPS - 1) / PROGRESS_STEPS;
    size_t written = 0;
    bool ok = true;
    for (uint32_t i = 1; i <= PROGRESS_STEPS && ok; ++i)
    {
        const size_t count = std::min(step, bytes.size() - written);
        ok = count == 0 || ::pwrite(image, bytes.data() + written, count,
                                    static_cast<off_t>(offset + written)) == static_cast<ssize_t>(count);
        written += count;
        // pauseStep stands first so that it runs even after a failed write. A failure or a stop
        // still sends this step's progress, then ends the loop.
        ok = pauseStep() && ok;
        progress(tracker, 100.0 * i / PROGRESS_STEPS);
    }
    // fsync also stands first, so it is called after an earlier failure too. Success is reported
    // only once the data has been synced.
    ok = ::fsync(image) == 0 && ok;
    ::close(image);
    if (!ok)
    {
        throw Refusal("cannot write the image of " + device);
    }
    return "flash " + device + " " + tracker + " done";
}

int32_t DownloadAgent::flashedVersion(const std::string& device, int32_t type, int32_t version) const
{
    // Bootloader modules look at the first area; every other type counts as application.
    const Image& area = IMAGES[type == swdl::module::MODULE_TYPE_BOOTLOADER ? 0 : 1];
    const int image = ::open(imagePath(device).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (image < 0)
    {
        return version;
    }
    unsigned char header[8] = {};
    // A short read leaves this false, and the configured version is returned, as it is when no
    // image exists.
    const bool read =
        ::pread(image, header, sizeof header, area.m_Start) == static_cast<ssize_t>(sizeof header);
    ::close(image);
    const auto word = [&header](size_t at)
    {
        // Big-endian: the bytes 00 01 02 03 give 66051. Widening to uint32_t first keeps a high
        // byte from being shifted into the sign bit of an int.
        return (uint32_t(header[at]) << 24) | (uint32_t(header[at + 1]) << 16) |
               (uint32_t(header[at + 2]) << 8) | header[at + 3];
    };
    // The first word must be the magic number before the second counts as a version; a payload
    // without that header leaves the configured version in place.
    return read && word(0) == VERSIONED_IMAGE_MAGIC ? static_cast<int32_t>(word(4)) : version;
}

std::string DownloadAgent::runScript(const std::string& device, const std::string& tracker, RpcBuffer& in)
{
    const std::string script = in.getString();
    const std::string argument = in.getString();
    swdl::checksum::CheckSumData checkSums;
    in >> checkSums;
    // Only written to the log below; it does not limit how long the steps take.
    const int32_t timeout = in.getInt();
    // Not run here, but taken only as a runner would: its checked bytes, every checksum matched.
    checkedBytes(script, checkSums, MAX_SCRIPT_SIZE, "script " + script + " is too long");
    report("script " + device + " " + tracker + " started");
    for (uint32_t i = 1; i <= PROGRESS_STEPS; ++i)
    {
        // A stop throws before the log is opened, so an interrupted script leaves no line there
        // and is answered as failed.
        if (!pauseStep())
        {
            throw Refusal("stopped");
        }
        progress(tracker, 100.0 * i / PROGRESS_STEPS);
    }
    std::ofstream log(scriptLogPath(device), std::ios::app);
    // Appended after the last step, one line per completed script: path, argument and timeout,
    // separated by spaces.
    log << script << ' ' << argument << ' ' << timeout << '\n';
    // Flushing here brings a write error to light while the script can still be answered as
    // failed; the destructor would swallow it.
    if (!log.flush())
    {
        throw Refusal("cannot write the script log of " + device);
    }
    return "script " + device + " " + tracker + " done";
}

void DownloadAgent::progress(const std::string& tracker, double percent)
{
    // Without a bus the steps still run and pause, only unannounced. Four steps give 25, 50, 75
    // and 100 percent.
    if (m_pBus != nullptr)
    {
        orv::communication::event::OrvEventPtr event(
            new swdl::rpc::RemoteProgressEvent(protocol::EVENT_REMOTE_PROGRESS, tracker, percent));
        m_pBus->send(event);
    }
}

void DownloadAgent::result(const std::string& tracker, bool succeeded)
{
    if (m_pBus != nullptr)
    {
        // Carries the same tracker as the progress events, so a listener can match the outcome to
        // its update.
        orv::communication::event::OrvEventPtr event(new swdl::rpc::RemoteResultEvent(
            protocol::EVENT_REMOTE_RESULT, tracker,
            succeeded ? swdl::definitions::UPDATE_RESULT_UPDATED : swdl::definitions::UPDATE_RESULT_FAILED));
        m_pBus->send(event);
    }
}

} // namespace orv::sim::agent
