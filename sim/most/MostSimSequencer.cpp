/*
 * Runs a worker thread that plays a device's side of a software download. The command listener
 * only queues what the manager asks; run takes the commands one at a time and follow answers them,
 * with download doing the longest job. The listener, the worker and the calls of a test share the
 * fields under m_Mutex, which is not held during calls to the device or the hook. Once m_Vanished
 * is set it stays set, and later commands are taken off the queue without an answer.
 */
#include "sim/most/MostSimSequencer.h"

#include "devices/most/api/MostMessages.h"
#include "sim/most/MostSimDevice.h"

#include <utility>

namespace orv::sim::most
{

using namespace orv::carcom::mostswdl;

MostSimSequencer::MostSimSequencer(MostSimDevice& device, MostSimFaults faults)
    : m_Device(device), m_Faults(faults), m_Stop(false), m_Vanished(false), m_Busy(false), m_BlocksRead(0),
      m_BlockRequests(0), m_ModulesLoaded(0), m_Thread()
{
    m_Device.setCommandListener(
        [this](uint8_t command)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Commands.push_back(command);
            m_Changed.notify_all();
        });
    m_Thread = std::thread([this] { run(); });
}

MostSimSequencer::~MostSimSequencer()
{
    // The order matters: first no new command may come in, then the flag is set under the lock so
    // that run cannot miss it between its check and its wait, and the requests are cancelled
    // before the join, which a thread stuck in one would hold up.
    m_Device.setCommandListener(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
        m_Changed.notify_all();
    }
    // A request under way may wait for a manager that is gone.
    m_Device.cancelRequests();
    m_Thread.join();
}

void MostSimSequencer::setBlockHook(std::function<void(uint32_t)> hook)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_BlockHook = std::move(hook);
}

std::string MostSimSequencer::getLoadedFile(const std::string& module, uint8_t fileType)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_LoadedFiles.find(module + "/" + std::to_string(fileType));
    return found == m_LoadedFiles.end() ? std::string() : found->second;
}

uint32_t MostSimSequencer::getBlocksRead()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_BlocksRead;
}

uint32_t MostSimSequencer::getModulesLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ModulesLoaded;
}

bool MostSimSequencer::isIdle()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_Busy && m_Commands.empty();
}

bool MostSimSequencer::hasVanished()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Vanished;
}

void MostSimSequencer::run()
{
    for (;;)
    {
        uint8_t command = 0;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // Real time: the thread only waits for work, never for the product.
            m_Changed.wait(lock, [this] { return m_Stop || !m_Commands.empty(); });
            if (m_Stop)
            {
                return;
            }
            command = m_Commands.front();
            m_Commands.pop_front();
            // A vanished device still empties its queue, so isIdle can become true again.
            if (m_Vanished)
            {
                continue;
            }
            // Set under the lock that took the command off, so isIdle cannot see an empty queue
            // before the work has begun.
            m_Busy = true;
        }
        follow(command);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Busy = false;
    }
}

void MostSimSequencer::follow(uint8_t command)
{
    switch (command)
    {
    case DownloadCommand::NORMAL_OPERATION:
        m_Device.reportDownloadStatus(MostDownloadState::NORMAL_OPERATION);
        break;
    case DownloadCommand::DOWNLOAD_MODE:
        m_Device.reportDownloadStatus(MostDownloadState::DOWNLOAD_MODE);
        break;
    case DownloadCommand::DOWNLOAD_AVAILABLE:
        download();
        break;
    case DownloadCommand::DOWNLOAD_ABORTED:
        m_Device.reportDownloadStatus(MostDownloadState::DOWNLOAD_ABORTED);
        break;
    case DownloadCommand::START_APPLICATION:
        if (m_Faults.neverReboots)
        {
            m_Device.reportDownloadStatus(MostDownloadState::REBOOTING);
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Vanished = true;
            return;
        }
        // Its application runs again: the device reports normal operation, which the manager
        // counts as the mode it asked for (a report of rebooting would leave it waiting for
        // the ring to restart).
        m_Device.reportDownloadStatus(MostDownloadState::NORMAL_OPERATION);
        break;
    default:
        break;
    }
}

// Checked before each block request. With vanishAfterBlocks at 3, it lets requests through at 0, 1
// and 2 blocks read and turns the device silent at 3; with 0 the device opens its file but reads
// nothing.
bool MostSimSequencer::blockAllowed()
{
    bool vanishing = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        vanishing = !m_Vanished && m_Faults.vanishAfterBlocks >= 0 &&
                    m_BlocksRead >= static_cast<uint32_t>(m_Faults.vanishAfterBlocks);
    }
    // Reported before m_Vanished is set and without the lock, which the command listener also
    // needs.
    if (vanishing && m_Faults.ringOfflineOnVanish)
    {
        m_Device.applicationStatus(0, 0);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Vanished = m_Vanished || vanishing;
    return !m_Vanished && !m_Stop;
}

void MostSimSequencer::download()
{
    if (!m_Device.reportDownloadStatus(MostDownloadState::DOWNLOADING))
    {
        return;
    }
    const auto modules = m_Device.getModulesToDownload();
    if (!modules)
    {
        return;
    }
    for (const msg::MostSwInfo& module : *modules)
    {
        for (const uint8_t fileType : {MOST_FILE_TYPE_BOOTLOADER, uint8_t(2)})
        {
            const uint32_t wanted =
                fileType == MOST_FILE_TYPE_BOOTLOADER ? module.getVersionType1() : module.getVersionType2();
            // A version of 0 means no file of this type is wanted: versions 0 and 20 load only
            // type 2.
            if (wanted == 0)
            {
                continue;
            }
            const auto opened =
                m_Device.openSystemFile(module.getName().toString(), module.getHardwareIndex(), fileType);
            if (!opened)
            {
                return;
            }
            std::string data;
            uint32_t position = 0;
            while (position < opened->fileSize)
            {
                if (!blockAllowed())
                {
                    return;
                }
                uint16_t handle = opened->fileHandle;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    // The count starts at 0 and runs on across files. The altered handle serves
                    // this one request, so closeFile below still gets the real one.
                    if (static_cast<int>(m_BlockRequests++) == m_Faults.badBlockRequest)
                    {
                        handle = static_cast<uint16_t>(handle + 0x100);
                    }
                }
                const auto block = m_Device.getBlock(handle, position);
                // An empty block would leave position where it is and the loop without an end.
                if (!block || block->empty())
                {
                    return;
                }
                position += static_cast<uint32_t>(block->size());
                data.append(block->begin(), block->end());
                uint32_t blocksRead = 0;
                std::function<void(uint32_t)> hook;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    blocksRead = ++m_BlocksRead;
                    hook = m_BlockHook;
                }
                // Called from a copy and without the lock, so the hook may use getBlocksRead or
                // the other getters.
                if (hook)
                {
                    hook(blocksRead);
                }
                m_Device.keepAlive();
                // Widened to 64 bits because position * 100 would overflow 32 bits above 42949672
                // bytes; 1024 of 4096 bytes give 25.
                m_Device.progress(static_cast<signed char>(uint64_t(position) * 100 / opened->fileSize));
            }
            if (!m_Device.closeFile(opened->fileHandle))
            {
                return;
            }
            // Reached only after a good close, so a file cut short leaves neither count nor bytes.
            // The counter goes up once per file, by two for a module with both types.
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_ModulesLoaded;
            m_LoadedFiles[module.getName().toString() + "/" + std::to_string(fileType)] = data;
        }
    }
    m_Device.reportDownloadStatus(MostDownloadState::DOWNLOAD_FINISHED);
}

} // namespace orv::sim::most
