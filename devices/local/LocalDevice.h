#ifndef KARVEX_DEVICES_LOCAL_LOCALDEVICE_H
#define KARVEX_DEVICES_LOCAL_LOCALDEVICE_H

#include "control/api/FlashDevice.h"
#include "control/api/IDependencyReader.h"
#include "control/api/IToolsModuleHolder.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/Logger.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo
{
class ComponentRegister;
}

namespace orv::velmora::system::swdownload::device
{

class FlashLayout;

/**
 * The head unit itself as a download target ("cpuplus"): its installed software (the images
 * in its NOR flash and the modules described in "/orv/etc/swdownload/modules"), the download
 * types of its modules, the components its modules bring, and the release's "tools" module
 * that is checked before each script runs.
 *
 * Its update tasks install files, folders and archives, delete files and folders, run
 * scripts and write images into the NOR flash. Every task runs on the unit's update thread;
 * the flash layout is also requested by the boot-animation worker.
 */
class LocalDevice : public FlashDevice, public IToolsModuleHolder, public IDependencyReader
{
public:
    explicit LocalDevice(const std::string& name);
    ~LocalDevice() override;

    /// Always ready.
    int getDeviceState() override;
    /// The base body.
    uint32_t getDeviceHwVersion() override;
    /// The flash images' versions, then one application module per module information file.
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override;

    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    void runScript(const std::string& source, const std::string& destination,
                   const checksum::CheckSumData& checkSumData, int timeout,
                   progress::IDownloadStatusTracker& status) override;
    void fileCopy(const std::string& source, const std::string& destination,
                  const checksum::CheckSumData& checkSumData,
                  progress::IDownloadStatusTracker& status) override;
    void dirCopy(const std::string& source, const std::string& destination,
                 const checksum::CheckSumData& checkSumData,
                 progress::IDownloadStatusTracker& status) override;
    void fileDelete(const std::string& source, const std::string& destination,
                    progress::IDownloadStatusTracker& status) override;
    void dirDelete(const std::string& source, const std::string& destination,
                   progress::IDownloadStatusTracker& status) override;

    /**
     * By module type: boot loader 0; application 8 for names beginning with "emergency", else
     * 2 for a flash destination, else 4 (9 for "testmodule"); file copy 9; directory copy 4
     * (9 for "testmodule"); deletions 3; pre-script 11; post-script 12; any other type 9.
     */
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override;
    int defaultDownloadRetryCode(int retryCount) override;
    int allowedDownloadRetryCodeMask() override;

    bool getImageArea(const std::string& imageName, uint32_t& area, uint32_t& start, uint32_t& size) override;
    bool enableWriteProtect() override;

    /**
     * Unpacks a tar archive (gzip-compressed when gzip is true) into the destination folder;
     * with a confinement (a folder below the destination) every entry must lie inside it.
     */
    virtual void fileExtract(const std::string& archive, const std::string& destination,
                             const checksum::CheckSumData& checkSumData,
                             progress::IDownloadStatusTracker& status, bool gzip,
                             const std::string& confinement = std::string());

    /// The flash layout, created on first use; null while it cannot be created.
    FlashLayout* getFlashLayout();

    module::ModuleUpdate getToolsModule() const;
    void setToolsModule(const module::ModuleUpdate& toolsModule) override;

    /**
     * Registers one component per program or library ("/orv/bin/...", "/orv/lib/...") that an
     * installed module names ("FileName", "BinaryVersionFile"), with its ".orvversion" text as
     * version and this device and the module as owner. A path named twice keeps the module
     * that named it first (in file order) and is logged; one without a usable version section
     * is logged and left out. Lines of 1024 characters or more are skipped.
     */
    void readDependencies(metainfo::ComponentRegister& components) override;

private:
    /// The flash layout, created and read on first use; its errors are thrown.
    FlashLayout* createFlashLayout();
    /// Removes the files a list names (one a line, relative ones below baseDir).
    void removeFilesFromList(const std::string& listPath, const std::string& baseDir);
    /// Logs the size and free space of the read-only and the read-write partition.
    void logFileSystemStatistics(const std::string& caption);
    /// Appends the versions of the flash images; throws while the flash layout cannot be read.
    void appendFlashImageVersions(std::vector<module::ModuleIdentifier>& versions, uint8_t hardwareIndex);
    /// Reads the components one information file names.
    void readModuleDependencies(const std::string& path, const std::string& moduleName,
                                std::map<std::string, std::string>& owners,
                                metainfo::ComponentRegister& components);

    orv::common::logging::Logger m_Logger;
    // Read without the lock once set: it is set once and lives as long as the device.
    std::atomic<FlashLayout*> m_pFlashLayout;
    std::mutex m_Mutex; // guards the creation of m_pFlashLayout
    // Set by the plan builder's worker, read by the update thread before each script.
    mutable std::mutex m_ToolsModuleMutex; // guards m_ToolsModule
    module::ModuleUpdate m_ToolsModule;
};

} // namespace orv::velmora::system::swdownload::device

#endif
