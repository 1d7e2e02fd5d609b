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
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::device
{

using orv::common::logging::endLine;

namespace
{
// The adapter may run as another user: it reads the copy, nobody but the service writes it.
constexpr mode_t FIRMWARE_COPY_MODE = 0644;

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

[[noreturn]] void copyFailed(const std::string& what, int error)
{
    throw std::runtime_error("cannot make the firmware copy " + BluetoothDevice::getFirmwareCopyPath() +
                             ": " + what + ": " + std::strerror(error));
}

/// The folder of the copy, made link-free below "/" when it is missing.
int openCopyFolder()
{
    const int folder = utils::LinkFreePath::openFolder("/", BluetoothDevice::FIRMWARE_COPY_DIR, true);
    if (folder < 0)
    {
        copyFailed("folder", errno);
    }
    return folder;
}

/**
 * The firmware file the adapter is named: exactly the record's bytes as the reader delivers
 * them checked, written to the firmware copy path and checked again there before it is named;
 * removed when the copy ends, however the update ended. Nothing but the service writes the
 * folder, so the adapter reads what was checked.
 */
class FirmwareCopy
{
public:
    FirmwareCopy(checksum::CheckedFileReader& reader, const checksum::CheckSumData& record,
                 progress::IDownloadStatusTracker& status)
        : m_Folder(openCopyFolder())
    {
        try
        {
            make(reader, record, status);
        }
        catch (...)
        {
            remove();
            throw;
        }
    }

    ~FirmwareCopy() { remove(); }

    FirmwareCopy(const FirmwareCopy&) = delete;
    FirmwareCopy& operator=(const FirmwareCopy&) = delete;

private:
    void make(checksum::CheckedFileReader& reader, const checksum::CheckSumData& record,
              progress::IDownloadStatusTracker& status)
    {
        // What an update cut short left behind goes first: the copy is a file of its own.
        if (::unlinkat(m_Folder.get(), BluetoothDevice::FIRMWARE_COPY_NAME, 0) != 0 && errno != ENOENT)
        {
            copyFailed("old copy", errno);
        }
        const orv::common::os::FileDescriptor copy(
            ::openat(m_Folder.get(), BluetoothDevice::FIRMWARE_COPY_NAME,
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FIRMWARE_COPY_MODE));
        if (copy.get() < 0)
        {
            copyFailed("create", errno);
        }
        m_Made = true;
        // Whatever the umask took away: set on the copy's own descriptor.
        if (::fchmod(copy.get(), FIRMWARE_COPY_MODE) != 0)
        {
            copyFailed("mode", errno);
        }
        write(copy.get(), reader, record);
        if (::fsync(copy.get()) != 0)
        {
            copyFailed("sync", errno);
        }
        // Read back through the descriptor that wrote it: what is checked is what was written.
        checksum::CheckSumFileStream written(::fcntl(copy.get(), F_DUPFD_CLOEXEC, 0));
        if (!utils::readAndCheckFile(written, record, status, progress::ProgressRange(10.0, 0.0), false))
        {
            throw std::runtime_error("the firmware copy " + BluetoothDevice::getFirmwareCopyPath() +
                                     " differs from its checksums");
        }
    }

    void remove()
    {
        if (m_Made)
        {
            ::unlinkat(m_Folder.get(), BluetoothDevice::FIRMWARE_COPY_NAME, 0);
        }
    }

    static void write(int fd, checksum::CheckedFileReader& reader, const checksum::CheckSumData& record)
    {
        for (;;)
        {
            uint64_t length = utils::getCheckBufferSize(record);
            const uint8_t* pBytes = reader.read(length);
            if (length == 0)
            {
                return;
            }
            for (uint64_t done = 0; done < length;)
            {
                const ssize_t count = ::write(fd, pBytes + done, static_cast<size_t>(length - done));
                if (count < 0 && errno == EINTR)
                {
                    continue;
                }
                if (count <= 0)
                {
                    copyFailed("write", count < 0 ? errno : ENOSPC);
                }
                done += static_cast<uint64_t>(count);
            }
        }
    }

    const orv::common::os::FileDescriptor m_Folder;
    bool m_Made = false;
};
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
    checksum::CheckedFileReader reader(std::make_unique<checksum::CheckSumFileStream>(file), record, status,
                                       progress::ProgressRange(0.0, 0.1), false);
    if (record.getFileSize() == 0)
    {
        throw std::runtime_error("input file length is 0 Byte");
    }
    m_Logger << 3 << "BluetoothDevice::flash: firmware checksum ok, checkSum.FileSize="
             << checkSumData.getFileSize() << endLine;
    if (status.isAborted())
    {
        throw progress::ZuruAbortedException();
    }
    m_CustomUpdate = getDeviceOption();
    // The adapter reads the file it is named itself, whenever it likes: it is named a copy of
    // the checked bytes that only the service writes, not the medium file, which may have
    // changed since its check.
    std::lock_guard<std::mutex> lock(m_CopyMutex);
    const FirmwareCopy copy(reader, record, status);
    if (!m_pBtUpdater->updateFirmware(&status, progress::ProgressRange(10.0, 0.9), getFirmwareCopyPath(),
                                      m_CustomUpdate))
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
