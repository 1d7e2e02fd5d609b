/*
 * Plays a display that pulls an update from the service, driven entirely by incoming frames.
 * handle() decodes a frame and passes it on; the private steps answer through m_Send and tell
 * notable events to m_Report. An announced description becomes the list m_Fetches, which is worked
 * through one entry at a time: open, blocks, close, next entry. m_Next, m_Handle, m_Size and
 * m_Data hold the position in that work, so a step depends on the one before it. An empty
 * m_Fetches means no transfer is running, and late blocks or close answers are then not taken.
 */
#include "sim/display/ExtendedDisplay.h"

#include "devices/can/api/AbtExtCanFrames.h"

#include <algorithm>
#include <fstream>

namespace orv::sim::display
{

using Ext = orv::velmora::system::swdownload::device::abt::AbtExtCanFrames;
using orv::velmora::system::swdownload::device::abt::AbtSwInfo;
using orv::velmora::system::swdownload::device::abt::SOpenSysFileStart;

namespace
{
const char* const STATUS_TEXT = "KARVEXDU";

// Names the file suffix and the report text; a kind other than the boot loader's counts as the
// application.
const char* kindName(uint8_t kind)
{
    return kind == Ext::MODULE_KIND_BOOTLOADER ? "bl" : "app";
}
} // namespace

ExtendedDisplay::ExtendedDisplay(const Options& options, std::function<void(const Bytes&)> send,
                                 std::function<void(const std::string&)> report)
    : m_Options(options), m_Send(std::move(send)), m_Report(std::move(report)),
      m_Description(options.m_Description)
{
    // Derived from the list, so a count given in the options is overwritten and cannot disagree
    // with the modules.
    m_Description.moduleCount = static_cast<uint8_t>(m_Description.modules.size());
}

void ExtendedDisplay::reportStatus(uint8_t status)
{
    m_Send(Ext::downloadStatusSetGet(STATUS_TEXT, status));
}

// The result says only whether the id belongs to the extended protocol. A malformed frame with
// such an id still gives true, so it is not offered to the basic protocol as unknown. The frame
// must hold at least its id byte, else at() throws.
bool ExtendedDisplay::handle(const Bytes& frame)
{
    const uint8_t id = frame.at(0);
    switch (id)
    {
    case Ext::DOWNLOAD_CONTROL_STATUS:
    case Ext::DEVICE_DESCRIPTION_STATUS:
    case Ext::DOWNLOAD_STATUS_STATUS:
    case Ext::OPEN_SYS_FILE_PROCESSING:
    case Ext::OPEN_SYS_FILE_RES:
    case Ext::CLOSE_FILE_RES:
    case Ext::GET_BLOCK_EX_RES:
    case Ext::FLASH_TIMEOUT_RES:
    case Ext::MOST_STABLE:
    case Ext::ERROR_STATUS:
        break;
    default:
        return false;
    }
    // Tested after the id, so even a silent display claims its own frames and still returns false
    // for others.
    if (m_Silent)
    {
        return true;
    }
    if (id == Ext::MOST_STABLE)
    {
        const auto stable = Ext::readValue(id, frame);
        if (stable && *stable == 1)
        {
            // A (re)started unit: whatever was being loaded is dropped.
            m_Fetches.clear();
            m_Data.clear();
            m_Send(Ext::notificationSet());
        }
    }
    else if (id == Ext::DOWNLOAD_CONTROL_STATUS)
    {
        if (const auto value = Ext::readValue(id, frame))
        {
            onControl(*value);
        }
    }
    else if (id == Ext::DOWNLOAD_STATUS_STATUS)
    {
        const auto status = Ext::readValue(id, frame);
        // The downloading status reported by onControl() has to come back from the service before
        // the description is requested.
        if (status && *status == Ext::STATUS_DOWNLOADING)
        {
            m_Send(Ext::deviceDescriptionGet(STATUS_TEXT));
        }
    }
    else if (id == Ext::DEVICE_DESCRIPTION_STATUS)
    {
        if (const auto announced = Ext::readDeviceDescriptionStatus(frame))
        {
            onDescription(*announced);
        }
        else
        {
            m_Report("refused a malformed update description");
        }
    }
    else if (id == Ext::OPEN_SYS_FILE_RES)
    {
        if (const auto opened = Ext::readOpenSysFileRes(frame))
        {
            onOpened(opened->handle, opened->size);
        }
    }
    else if (id == Ext::GET_BLOCK_EX_RES)
    {
        if (const auto block = Ext::readGetBlockExRes(frame))
        {
            onBlock(block->handle, block->offset, block->data);
        }
        else
        {
            m_Report("refused a malformed block");
        }
    }
    else if (id == Ext::CLOSE_FILE_RES)
    {
        onClosed();
    }
    else if (id == Ext::ERROR_STATUS)
    {
        const auto code = Ext::readErrorStatus(frame);
        m_Report("error status " + std::to_string(code ? *code : 0));
        // m_Next is already past the entry being opened, so 1 to size() means one is in progress;
        // with two entries, 1 stands for the first. Calling openNext() skips that module without
        // writing a file or taking its version.
        if (code && *code == Ext::ERROR_MODULE_NOT_FOUND && m_Next > 0 && m_Next <= m_Fetches.size())
        {
            // The unit has no file for it: the display goes on with the next module.
            openNext();
        }
    }
    return true;
}

void ExtendedDisplay::onControl(uint8_t value)
{
    switch (value)
    {
    case Ext::CONTROL_NORMAL_OPERATION:
        m_Report("normal operation");
        m_Send(Ext::deviceDescriptionSet(m_Description));
        reportStatus(Ext::STATUS_NORMAL_OPERATION);
        break;
    case Ext::CONTROL_DOWNLOAD_MODE:
        m_Report("download mode");
        reportStatus(Ext::STATUS_DOWNLOAD_MODE);
        break;
    case Ext::CONTROL_DOWNLOAD_AVAILABLE:
        // The first request only reboots. Once the display is up again, a repeated request finds
        // m_Rebooted set and goes on to report downloading.
        if (m_Options.m_RebootForDownload && !m_Rebooted)
        {
            m_Rebooted = true;
            reportStatus(Ext::STATUS_REBOOTING);
            restart("rebooting into the boot loader");
            break;
        }
        m_Report("downloading");
        reportStatus(Ext::STATUS_DOWNLOADING);
        break;
    case Ext::CONTROL_DOWNLOAD_ABORTED:
        m_Fetches.clear();
        m_Data.clear();
        m_Report("download aborted");
        reportStatus(Ext::STATUS_DOWNLOAD_ABORTED);
        break;
    case Ext::CONTROL_START_APPLICATION:
        // Lets the next update go through the reboot again.
        m_Rebooted = false;
        restart("application started");
        break;
    default:
        m_Report("refused control value " + std::to_string(value));
        break;
    }
}

// Drops the transfer but keeps m_Blocks and the fault flags, so block numbers run on across a
// restart and a fault that has acted stays spent.
void ExtendedDisplay::restart(const std::string& why)
{
    m_Fetches.clear();
    m_Data.clear();
    m_Report(why);
    // Up again: the display asks whether the bus is stable.
    m_Send(Ext::mostBusStableRequest());
}

// A version of 0 means nothing to load for that kind. A module with both versions set gives two
// entries, application first; one with neither gives none. If the list stays empty, openNext()
// reports the download finished at once.
void ExtendedDisplay::onDescription(const Description& announced)
{
    m_Fetches.clear();
    m_Next = 0;
    for (const AbtSwInfo& module : announced.modules)
    {
        if (module.appVersion != 0)
        {
            m_Fetches.push_back(
                Fetch{module.name, module.hwIndex, Ext::MODULE_KIND_APPLICATION, module.appVersion});
        }
        if (module.blVersion != 0)
        {
            m_Fetches.push_back(
                Fetch{module.name, module.hwIndex, Ext::MODULE_KIND_BOOTLOADER, module.blVersion});
        }
    }
    m_Report("update of " + std::to_string(m_Fetches.size()) + " modules announced");
    openNext();
}

void ExtendedDisplay::openNext()
{
    if (m_Next >= m_Fetches.size())
    {
        m_Fetches.clear();
        m_Report("download finished");
        reportStatus(Ext::STATUS_DOWNLOAD_FINISHED);
        return;
    }
    // After the increment the open entry is m_Next - 1, which is where onClosed() looks for it.
    const Fetch& fetch = m_Fetches[m_Next++];
    m_Data.clear();
    SOpenSysFileStart request;
    request.text = STATUS_TEXT;
    request.moduleName = fetch.name;
    request.hwIndex = fetch.hwIndex;
    request.moduleKind = fetch.kind;
    m_Send(Ext::openSysFileStartRes(request));
}

void ExtendedDisplay::onOpened(uint8_t handle, uint32_t size)
{
    m_Handle = handle;
    m_Size = size;
    m_Data.clear();
    // An empty file has no block to ask for, so it is closed directly, and onClosed() then writes
    // an empty file.
    if (size == 0)
    {
        m_Send(Ext::closeFile(handle));
        return;
    }
    m_Send(Ext::getBlockExStartRes(handle, 0));
}

void ExtendedDisplay::onBlock(uint8_t handle, uint32_t offset, const Bytes& data)
{
    // The offset must equal the number of bytes kept so far, so a repeated or skipped block cannot
    // corrupt the data. Blocks refused here are not counted in m_Blocks.
    if (m_Fetches.empty() || handle != m_Handle || offset != m_Data.size())
    {
        m_Report("refused a block out of sequence");
        return;
    }
    // Counts across modules and restarts, starting at 1, which is why a fault option of 0 does not
    // match.
    const uint32_t number = ++m_Blocks;
    if (number == m_Options.m_SilentAfterBlocks)
    {
        m_Silent = true;
        m_Report("silent after block " + std::to_string(number));
        return;
    }
    // The refused block is counted but not stored. The same offset sent again is therefore still
    // in sequence, arrives under the next number and is accepted.
    if (number == m_Options.m_RefuseBlock && !m_Refused)
    {
        m_Refused = true;
        m_Report("refused block " + std::to_string(number));
        m_Send(Ext::errorInfoSet(m_Options.m_RefuseCode));
        return;
    }
    if (number == m_Options.m_RestartAtBlock && !m_Restarted)
    {
        m_Restarted = true;
        restart("restarted at block " + std::to_string(number));
        return;
    }
    m_Data.insert(m_Data.end(), data.begin(), data.end());
    // Multiplied in 64 bits so that large files do not overflow, and capped because the last block
    // may run past the size. With 128 of 300 bytes, 12800 / 300 gives 42.
    const uint64_t percent = m_Size == 0 ? 100 : std::min<uint64_t>(100, m_Data.size() * 100ull / m_Size);
    m_Send(Ext::progressBarSet(static_cast<uint8_t>(percent)));
    if (m_Data.size() >= m_Size)
    {
        m_Send(Ext::closeFile(handle));
        return;
    }
    // The bytes held are the next offset: after 128 bytes the request is for offset 128, which
    // onBlock() then expects.
    m_Send(Ext::getBlockExStartRes(handle, static_cast<uint32_t>(m_Data.size())));
}

void ExtendedDisplay::onClosed()
{
    // A close answer with no entry open, as after an abort or restart, is ignored.
    if (m_Next == 0 || m_Next > m_Fetches.size())
    {
        return;
    }
    const Fetch& fetch = m_Fetches[m_Next - 1];
    const std::string path = m_Options.m_ModulePrefix + "." + fetch.name + "." + kindName(fetch.kind);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_Data.data()), static_cast<std::streamsize>(m_Data.size()));
    // Only the working copy changes, so the description sent at the next normal operation carries
    // the loaded versions.
    for (AbtSwInfo& module : m_Description.modules)
    {
        if (module.name == fetch.name && module.hwIndex == fetch.hwIndex)
        {
            (fetch.kind == Ext::MODULE_KIND_BOOTLOADER ? module.blVersion : module.appVersion) =
                fetch.version;
        }
    }
    m_Report("loaded " + fetch.name + " " + kindName(fetch.kind) + " " + std::to_string(fetch.version) +
             ": " + std::to_string(m_Data.size()) + " bytes");
    // Comes last because it may clear m_Fetches, which fetch refers into.
    openNext();
}

} // namespace orv::sim::display
