#include "devices/local/BluetoothDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ProgressRange.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "devices/local/BluetoothUpdater.h"
#include "files/LinkFreePath.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::device
{

using orv::common::logging::endLine;

namespace
{
std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}
} // namespace

BluetoothDevice::BluetoothDevice(const std::string& name)
    : IDefaultDownloadDevice(name), m_Logger("orv.system.zuru.device"),
      m_pBtUpdater(std::make_unique<BluetoothUpdater>(m_Logger)), m_CustomUpdate(false)
{
}

BluetoothDevice::~BluetoothDevice() = default;

int BluetoothDevice::getDeviceState()
{
    return static_cast<int>(m_pBtUpdater->getDeviceState());
}

uint32_t BluetoothDevice::getDeviceHwVersion()
{
    return HARDWARE_INDEX;
}

std::vector<module::ModuleIdentifier> BluetoothDevice::getCurrentSwVersions()
{
    const uint32_t version = m_pBtUpdater->getFirmwareVersion();
    m_Logger << 2 << "bluetooth get sw version - " << version << endLine;
    return {module::ModuleIdentifier(MODULE_NAME, getDeviceIdentifier(), HARDWARE_INDEX, version,
                                     module::MODULE_TYPE_APPLICATION)};
}

bool BluetoothDevice::isExternalDevice()
{
    return false;
}

void BluetoothDevice::flash(const std::string& source, const std::string& destination,
                            const checksum::CheckSumData& checkSumData,
                            progress::IDownloadStatusTracker& status)
{
    // Only a regular file of the medium, reached without a link: neither its size nor its
    // bytes may come from a file of the unit a link points to.
    const int file = utils::LinkFreePath::openForReading(source);
    if (file < 0)
    {
        throw std::runtime_error(errno == ENOENT ? "firmware file '" + source + "' not found"
                                                 : utils::LinkFreePath::refusal(source, errno));
    }
    struct stat info = {};
    const long long length = ::fstat(file, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    m_Logger << 3 << "BluetoothDevice::flash: source=" << source << ", length=" << length
             << ", destination=" << destination << endLine;
    // The adapter writes whatever file it is given: every block is checked here first,
    // whatever check the task asks for.
    checksum::CheckSumData record = checkSumData;
    record.setCheckType(checksum::CheckSumData::CheckReadData);
    {
        checksum::CheckedFileReader reader(std::make_unique<checksum::CheckSumFileStream>(file), record,
                                           status, progress::ProgressRange(0.0, 0.1), false);
    }
    m_Logger << 3 << "BluetoothDevice::flash: firmware checksum ok, checkSum.FileSize="
             << checkSumData.getFileSize() << endLine;
    if (status.isAborted())
    {
        throw progress::ZuruAbortedException();
    }
    m_CustomUpdate = getDeviceOption();
    // The adapter reads the file itself: checked again right before it is handed over.
    utils::LinkFreePath::checkMediumFile(source);
    if (!m_pBtUpdater->updateFirmware(&status, progress::ProgressRange(10.0, 0.9), source, m_CustomUpdate))
    {
        throw std::runtime_error("bluetooth firmware update failed");
    }
}

void BluetoothDevice::runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                                progress::IDownloadStatusTracker&)
{
}

void BluetoothDevice::fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                               progress::IDownloadStatusTracker&)
{
}

void BluetoothDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                              progress::IDownloadStatusTracker&)
{
}

void BluetoothDevice::fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) {}

void BluetoothDevice::dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) {}

int BluetoothDevice::getDownloadType(const module::ModuleIdentifier& module, const std::string& destination)
{
    const int type = IDefaultDownloadDevice::getDownloadType(module, destination);
    m_Logger << 3 << "BluetoothDevice::getDownloadType: " << module.getModuleName() << ", " << destination
             << ", download_type=" << DownloadType::toString(type) << endLine;
    return type;
}

int BluetoothDevice::defaultDownloadRetryCode(int retryCount)
{
    const int code = IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
    m_Logger << 3 << "BluetoothDevice::defaultDownloadRetryCode: "
             << "retryCount=" << retryCount << ", retry_code=0x" << hex(static_cast<uint32_t>(code)) << " ("
             << DownloadRetryCode::toString(static_cast<uint32_t>(code)) << ")" << endLine;
    return code;
}

int BluetoothDevice::allowedDownloadRetryCodeMask()
{
    const int mask = IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
    m_Logger << 3 << "BluetoothDevice::allowedDownloadRetryCodeMask: "
             << "retry_code=0x" << hex(static_cast<uint32_t>(mask)) << " ("
             << DownloadRetryCode::toString(static_cast<uint32_t>(mask)) << ")" << endLine;
    return mask;
}

} // namespace orv::velmora::system::swdownload::device
