#ifndef KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMDATA_H
#define KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMDATA_H

#include "foundation/stm/IDataPool.h"
#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/types/SmartPtr.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orv::velmora::system::swdownload
{
namespace module
{
class ModuleUpdate;
}
namespace device
{
class AbtExtCanDevice;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::device::stm::extcan
{

/**
 * The data pool of the extended-CAN machine. The open module file (its checked bytes) and the
 * flags are the worker's alone; the two module pointers are also read by the device's update at
 * its end, so they are guarded by m_ModuleMutex (and hold their modules, which the device may
 * drop meanwhile); the user's answer and the running flag cross threads as atomics, the abort as
 * a semaphore.
 */
class ExtCanStmData : public orv::common::stm::IDataPool
{
public:
    using ModulePtr = orv::common::types::SmartPtr<module::ModuleUpdate>;

    explicit ExtCanStmData(AbtExtCanDevice* pDevice);
    ~ExtCanStmData() override;
    ExtCanStmData(const ExtCanStmData&) = delete;
    ExtCanStmData& operator=(const ExtCanStmData&) = delete;

    AbtExtCanDevice* getDevice() const { return m_pDevice; }
    /**
     * The module file the display has open: the bytes that passed its check, exactly its
     * record's size. Every block the display asks for comes from them, so nothing done to
     * the medium file after the check reaches the display.
     */
    bool isFileOpen() const { return m_FileOpen; }
    const std::vector<uint8_t>& getFileBytes() const { return m_FileBytes; }
    void openFile(std::vector<uint8_t> bytes);
    void closeFile();
    uint8_t getFileHandle() const { return m_FileHandle; }
    void setFileHandle(uint8_t handle) { m_FileHandle = handle; }
    uint32_t getFileSize() const { return static_cast<uint32_t>(m_FileBytes.size()); }
    ModulePtr getClosedModule() const;
    void setClosedModule(const ModulePtr& module);
    ModulePtr getCurrentModule() const;
    void setCurrentModule(const ModulePtr& module);
    bool getDeviceRebootFlag() const { return m_DeviceRebootFlag; }
    void setDeviceRebootFlag(bool flag) { m_DeviceRebootFlag = flag; }
    bool getRestartPending() const { return m_RestartPending; }
    void setRestartPending(bool pending) { m_RestartPending = pending; }
    uint32_t getUserAnswer() const { return m_UserAnswer.load(); }
    void setUserAnswer(uint32_t answer) { m_UserAnswer.store(answer); }
    orv::common::system::LimitedSemaphore& getAbortSemaphore() { return m_AbortSemaphore; }
    bool getDownloadRunning() const { return m_DownloadRunning.load(); }
    void setDownloadRunning(bool running) { m_DownloadRunning.store(running); }

private:
    AbtExtCanDevice* const m_pDevice;
    bool m_FileOpen = false;
    std::vector<uint8_t> m_FileBytes;
    uint8_t m_FileHandle = 0;
    mutable std::mutex m_ModuleMutex; // guards the two module pointers
    ModulePtr m_pClosedModule;
    ModulePtr m_pCurrentModule;
    bool m_DeviceRebootFlag = false;
    bool m_RestartPending = false;
    std::atomic<uint32_t> m_UserAnswer{0};
    orv::common::system::LimitedSemaphore m_AbortSemaphore{0, 1};
    std::atomic<bool> m_DownloadRunning{false};
};

} // namespace orv::velmora::system::swdownload::device::stm::extcan

#endif
