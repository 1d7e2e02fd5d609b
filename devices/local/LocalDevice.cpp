#include "devices/local/LocalDevice.h"

#include "control/api/DeviceCodes.h"
#include "files/FileSystem.h"
#include "metainfo/Component.h"
#include "metainfo/ComponentRegister.h"
#include "metainfo/ModuleInfoReader.h"
#include "state/api/ServicePaths.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <strings.h>

namespace orv::velmora::system::swdownload::device
{

using module::ModuleIdentifier;

namespace
{

const char* const LOGGER_NAME = "orv.system.zuru.device";
const char* const NOT_SUPPORTED = "not supported";
// Lines this long or longer are no file list entries.
const std::size_t MAX_DEPENDENCY_LINE = 1024;

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

} // namespace

LocalDevice::LocalDevice(const std::string& name)
    : FlashDevice(name), m_Logger(LOGGER_NAME),
      m_ToolsModule(ModuleIdentifier("tools", getDeviceIdentifier()))
{
}

LocalDevice::~LocalDevice() = default;

int LocalDevice::getDeviceState()
{
    return DeviceState::ready;
}

uint32_t LocalDevice::getDeviceHwVersion()
{
    return IDefaultDownloadDevice::getDeviceHwVersion();
}

std::vector<ModuleIdentifier> LocalDevice::getCurrentSwVersions()
{
    m_Logger.entry("getCurrentSwVersions");
    const uint8_t hardwareIndex = static_cast<uint8_t>(getDeviceHwVersion());
    std::vector<ModuleIdentifier> versions;
    try
    {
        appendFlashImageVersions(versions, hardwareIndex);
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "Reading flash layout information failed: " << error.what();
    }
    try
    {
        metainfo::ModuleInfoReader::readModuleVersions(getDeviceIdentifier(), hardwareIndex, versions);
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "Retrieval of software modules version information failed: " << error.what();
    }
    m_Logger << 1 << "getCurrentSwVersions"
             << " - exit with (" << versions.size() << ")";
    return versions;
}

void LocalDevice::appendFlashImageVersions(std::vector<ModuleIdentifier>&, uint8_t)
{
    // The flash layout comes with the NOR flash driver; until then the flash cannot be read.
    throw std::runtime_error(NOT_SUPPORTED);
}

bool LocalDevice::isExternalDevice()
{
    return false;
}

void LocalDevice::flash(const std::string&, const std::string&, const checksum::CheckSumData&,
                        progress::IDownloadStatusTracker&)
{
    throw std::runtime_error(NOT_SUPPORTED);
}

void LocalDevice::runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                            progress::IDownloadStatusTracker&)
{
    throw std::runtime_error(NOT_SUPPORTED);
}

void LocalDevice::fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                           progress::IDownloadStatusTracker&)
{
    throw std::runtime_error(NOT_SUPPORTED);
}

void LocalDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                          progress::IDownloadStatusTracker&)
{
    throw std::runtime_error(NOT_SUPPORTED);
}

void LocalDevice::fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&)
{
    throw std::runtime_error(NOT_SUPPORTED);
}

void LocalDevice::dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&)
{
    throw std::runtime_error(NOT_SUPPORTED);
}

void LocalDevice::fileExtract(const std::string&, const std::string&, const checksum::CheckSumData&,
                              progress::IDownloadStatusTracker&, bool)
{
    throw std::runtime_error(NOT_SUPPORTED);
}

int LocalDevice::getDownloadType(const ModuleIdentifier& module, const std::string& destination)
{
    const std::string name = module.getModuleName();
    const bool testModule = name == "testmodule";
    switch (module.getModuleType())
    {
    case module::MODULE_TYPE_BOOTLOADER:
        return DownloadType::bootloader;
    case module::MODULE_TYPE_APPLICATION:
        if (startsWith(name, "emergency"))
        {
            return DownloadType::emergency;
        }
        if (isFlashDestination(destination))
        {
            return DownloadType::system_flash;
        }
        return testModule ? DownloadType::application : DownloadType::system_app;
    case module::MODULE_TYPE_DIR_COPY:
        return testModule ? DownloadType::application : DownloadType::system_app;
    case module::MODULE_TYPE_FILE_DELETION:
    case module::MODULE_TYPE_DIR_DELETION:
        return DownloadType::delete_app;
    case module::MODULE_TYPE_PRESCRIPT:
        return DownloadType::pre_script;
    case module::MODULE_TYPE_POSTSCRIPT:
        return DownloadType::post_script;
    default:
        return DownloadType::application;
    }
}

int LocalDevice::defaultDownloadRetryCode(int retryCount)
{
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int LocalDevice::allowedDownloadRetryCodeMask()
{
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

bool LocalDevice::getImageArea(const std::string&, uint32_t&, uint32_t&, uint32_t&)
{
    // Without a readable flash layout no image has a place.
    return false;
}

bool LocalDevice::enableWriteProtect()
{
    m_Logger << 5 << " LocalDevice enableWriteProtect no Flash-Instance";
    return false;
}

module::ModuleUpdate LocalDevice::getToolsModule() const
{
    const std::lock_guard<std::mutex> lock(m_ToolsModuleMutex);
    return m_ToolsModule;
}

void LocalDevice::setToolsModule(const module::ModuleUpdate& toolsModule)
{
    const std::lock_guard<std::mutex> lock(m_ToolsModuleMutex);
    m_ToolsModule = toolsModule;
}

void LocalDevice::readDependencies(metainfo::ComponentRegister& components)
{
    // The module that named each path first.
    std::map<std::string, std::string> owners;
    for (const std::string& path : metainfo::ModuleInfoReader::listModuleInfoFiles())
    {
        std::string moduleName;
        if (metainfo::ModuleInfoReader::getModuleName(path, moduleName))
        {
            readModuleDependencies(path, moduleName, owners, components);
        }
    }
}

void LocalDevice::readModuleDependencies(const std::string& path, const std::string& moduleName,
                                         std::map<std::string, std::string>& owners,
                                         metainfo::ComponentRegister& components)
{
    const std::unique_ptr<std::FILE, FileCloser> file(metainfo::ModuleInfoReader::openInfoFile(path));
    if (!file)
    {
        return;
    }
    const char* const self = "readDependencies";
    m_Logger << 2 << self << " - collect components of module '" << moduleName << "'";
    const std::string deviceName = getDeviceIdentifier().getName();
    std::string line;
    std::size_t length = 0;
    while (metainfo::ModuleInfoReader::readLine(file.get(), line, MAX_DEPENDENCY_LINE, length))
    {
        char* key = nullptr;
        char* value = nullptr;
        if (length >= MAX_DEPENDENCY_LINE || !metainfo::parseKeyValueLine(&line[0], &key, &value) ||
            (::strcasecmp(key, "FileName") != 0 && ::strcasecmp(key, "BinaryVersionFile") != 0))
        {
            continue;
        }
        const std::string fileName(value);
        const auto named = owners.emplace(fileName, moduleName);
        if (!named.second)
        {
            m_Logger << 5 << self << " \"" << moduleName << "\" double referred component \"" << fileName
                     << "\": \"" << named.first->second << "\" and \"" << moduleName << "\"";
            continue;
        }
        if (!startsWith(fileName, "/orv/bin/") && !startsWith(fileName, "/orv/lib/"))
        {
            continue;
        }
        try
        {
            const std::string version = utils::readVersionSection(api::getInternalPathPrefix() + fileName);
            if (version.empty() || version.find("xxx") != std::string::npos)
            {
                m_Logger << 3 << self << " \"" << moduleName << "\"-readVersionFromELFFile(\"" << fileName
                         << "\") returns \"" << version << "\"!";
                continue;
            }
            components.registerComponent(metainfo::ComponentRegister::ComponentPtr(
                new metainfo::Component(fileName, deviceName, moduleName, metainfo::parseVersion(version))));
        }
        catch (const std::exception& error)
        {
            m_Logger << 4 << self << " \"" << moduleName << "\"-readVersionFromELFFile(\"" << fileName
                     << "\") throws \"" << error.what() << "\"!";
        }
    }
}

} // namespace orv::velmora::system::swdownload::device
