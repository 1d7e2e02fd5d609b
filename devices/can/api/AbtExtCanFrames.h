#ifndef KARVEX_DEVICES_CAN_API_ABTEXTCANFRAMES_H
#define KARVEX_DEVICES_CAN_API_ABTEXTCANFRAMES_H

#include "devices/can/api/AbtDeviceDescription.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::abt
{

/**
 * The extended frames between the service and the display, for the product, the display
 * stand-in and the tests alike. Byte 0 is the message id; numbers of more than one byte go
 * most significant byte first; texts are fixed-width fields padded with zero bytes.
 *
 *   display to unit                          unit to display
 *   22 01 00 03       NotificationSet        23 value               DownloadControlStatus
 *   24 text8          DeviceDescriptionGet   25 n {name4 hw bl4 app4}*n  DeviceDescriptionStatus
 *   26 name8 lang blSize2 n {name4 hw bl4 app4}*n  DeviceDescriptionSet
 *   27 text8 status   DownloadStatusSetGet   28 status              DownloadStatusStatus
 *   29 text8 name4 hw kind  OpenSysFileStartRes  2A  OpenSysFileProcessing, 2B handle size4  OpenSysFileRes
 *   2C handle         CloseFile              2D 01                  CloseFileRes
 *   2E handle offset4 GetBlockExStartRes     2F count handle offset4 data  GetBlockExRes
 *   31 ...            ResendRequest
 *   32 time2          FlashTimeout           33 time2               FlashTimeoutRes
 *   35 percent        ProgressBarSet
 *   36 extension      CriticalUnlock
 *   37                MostBusStableRequest   38 stable              MostStable
 *   39 code           ErrorInfoSet           3A 00 00 20 01 code 00*8  ErrorStatus
 *
 * The readers of the display's frames read only within the frame: a field the frame is too
 * short for reads as zero. The readers of the service's frames (the display's side) yield
 * nothing for a frame of the wrong form.
 */
struct AbtExtCanFrames
{
    using Bytes = std::vector<uint8_t>;

    static constexpr uint8_t NOTIFICATION_SET = 0x22;
    static constexpr uint8_t DOWNLOAD_CONTROL_STATUS = 0x23;
    static constexpr uint8_t DEVICE_DESCRIPTION_GET = 0x24;
    static constexpr uint8_t DEVICE_DESCRIPTION_STATUS = 0x25;
    static constexpr uint8_t DEVICE_DESCRIPTION_SET = 0x26;
    static constexpr uint8_t DOWNLOAD_STATUS_SET_GET = 0x27;
    static constexpr uint8_t DOWNLOAD_STATUS_STATUS = 0x28;
    static constexpr uint8_t OPEN_SYS_FILE_START_RES = 0x29;
    static constexpr uint8_t OPEN_SYS_FILE_PROCESSING = 0x2A;
    static constexpr uint8_t OPEN_SYS_FILE_RES = 0x2B;
    static constexpr uint8_t CLOSE_FILE = 0x2C;
    static constexpr uint8_t CLOSE_FILE_RES = 0x2D;
    static constexpr uint8_t GET_BLOCK_EX_START_RES = 0x2E;
    static constexpr uint8_t GET_BLOCK_EX_RES = 0x2F;
    static constexpr uint8_t RESEND_REQUEST = 0x31;
    static constexpr uint8_t FLASH_TIMEOUT = 0x32;
    static constexpr uint8_t FLASH_TIMEOUT_RES = 0x33;
    static constexpr uint8_t PROGRESS_BAR_SET = 0x35;
    static constexpr uint8_t CRITICAL_UNLOCK = 0x36;
    static constexpr uint8_t MOST_BUS_STABLE_REQUEST = 0x37;
    static constexpr uint8_t MOST_STABLE = 0x38;
    static constexpr uint8_t ERROR_INFO_SET = 0x39;
    static constexpr uint8_t ERROR_STATUS = 0x3A;

    // Values of DownloadControlStatus.
    static constexpr uint8_t CONTROL_NORMAL_OPERATION = 0;
    static constexpr uint8_t CONTROL_DOWNLOAD_MODE = 1;
    static constexpr uint8_t CONTROL_DOWNLOAD_AVAILABLE = 2;
    static constexpr uint8_t CONTROL_DOWNLOAD_ABORTED = 3;
    static constexpr uint8_t CONTROL_START_APPLICATION = 7;

    // Download states of DownloadStatusSetGet and DownloadStatusStatus; 4 and above 9 are
    // invalid, 8 and 9 reserved.
    static constexpr uint8_t STATUS_NORMAL_OPERATION = 0;
    static constexpr uint8_t STATUS_DOWNLOAD_MODE = 1;
    static constexpr uint8_t STATUS_WAITING_FOR_DOWNLOAD = 2;
    static constexpr uint8_t STATUS_DOWNLOADING = 3;
    static constexpr uint8_t STATUS_REBOOTING = 5;
    static constexpr uint8_t STATUS_DOWNLOAD_FINISHED = 6;
    static constexpr uint8_t STATUS_DOWNLOAD_ABORTED = 7;

    // Codes of ErrorStatus.
    static constexpr uint8_t ERROR_WRONG_PARAMETER = 0x01;
    static constexpr uint8_t ERROR_MODULE_NOT_FOUND = 0x21;
    static constexpr uint8_t ERROR_NOTHING_READ = 0x23;
    static constexpr uint8_t ERROR_WRONG_HANDLE = 0x26;
    static constexpr uint8_t ERROR_SEEK_FAILED = 0x27;
    static constexpr uint8_t ERROR_DOWNLOAD_ABORTED = 0x28;

    // Module kinds of OpenSysFileStartRes.
    static constexpr uint8_t MODULE_KIND_APPLICATION = 0;
    static constexpr uint8_t MODULE_KIND_BOOTLOADER = 1;

    static constexpr size_t TEXT_SIZE = 8;
    static constexpr size_t MODULE_NAME_SIZE = 4;
    static constexpr size_t MODULE_RECORD_SIZE = 13;
    /// Bytes of DeviceDescriptionSet before its first module record.
    static constexpr size_t DESCRIPTION_HEAD_SIZE = 13;
    /// Bytes of GetBlockExRes before its data.
    static constexpr size_t BLOCK_HEAD_SIZE = 7;
    static constexpr size_t MAX_BLOCK_SIZE = 256;
    static constexpr size_t ERROR_STATUS_SIZE = 14;

    /// The length of a display frame of fixed length (0x22..0x39); 0 for the others.
    static size_t fixedLength(uint8_t id);

    // The service's frames.
    static Bytes controlStatus(uint8_t value) { return Bytes{DOWNLOAD_CONTROL_STATUS, value}; }
    /// The count byte is the description's module count; one record per module follows.
    static Bytes deviceDescriptionStatus(const AbtDeviceDescription& description);
    static Bytes downloadStatusStatus(uint8_t status) { return Bytes{DOWNLOAD_STATUS_STATUS, status}; }
    static Bytes openSysFileProcessing() { return Bytes{OPEN_SYS_FILE_PROCESSING}; }
    static Bytes openSysFileRes(uint8_t handle, uint32_t size);
    static Bytes closeFileRes(uint8_t value) { return Bytes{CLOSE_FILE_RES, value}; }
    /// count data bytes, at most MAX_BLOCK_SIZE (std::invalid_argument otherwise).
    static Bytes getBlockExRes(uint32_t count, uint8_t handle, uint32_t offset, const uint8_t* pData);
    static Bytes flashTimeoutRes(uint16_t value);
    static Bytes mostStable(uint8_t stable) { return Bytes{MOST_STABLE, stable}; }
    static Bytes errorStatus(uint8_t code);

    // The display's frames.
    static Bytes notificationSet() { return Bytes{NOTIFICATION_SET, 0x01, 0x00, 0x03}; }
    static Bytes deviceDescriptionGet(const std::string& text);
    /// The count byte is the number of modules listed.
    static Bytes deviceDescriptionSet(const AbtDeviceDescription& description);
    static Bytes downloadStatusSetGet(const std::string& text, uint8_t status);
    static Bytes openSysFileStartRes(const SOpenSysFileStart& request);
    static Bytes closeFile(uint8_t handle) { return Bytes{CLOSE_FILE, handle}; }
    static Bytes getBlockExStartRes(uint8_t handle, uint32_t offset);
    static Bytes flashTimeout(uint16_t value);
    static Bytes progressBarSet(uint8_t percent) { return Bytes{PROGRESS_BAR_SET, percent}; }
    static Bytes criticalUnlock(uint8_t extension) { return Bytes{CRITICAL_UNLOCK, extension}; }
    static Bytes mostBusStableRequest() { return Bytes{MOST_BUS_STABLE_REQUEST}; }
    static Bytes errorInfoSet(uint8_t code) { return Bytes{ERROR_INFO_SET, code}; }

    // Readers of the display's frames.
    static uint8_t byteAt(const Bytes& frame, size_t at);
    static uint16_t u16At(const Bytes& frame, size_t at);
    static uint32_t u32At(const Bytes& frame, size_t at);
    /// The width bytes from at that the frame holds; with cut, up to the first zero byte.
    static std::string textAt(const Bytes& frame, size_t at, size_t width, bool cut);
    /// Takes exactly the module records the frame holds whole, at most as many as announced;
    /// complete is false when it announced more than it holds. The module count is the number
    /// of records taken.
    static AbtDeviceDescription readDeviceDescriptionSet(const Bytes& frame, bool& complete);
    static SOpenSysFileStart readOpenSysFileStart(const Bytes& frame);

    // Readers of the service's frames.
    /// The value of a two-byte frame of that id (0x23, 0x28, 0x2D, 0x38).
    static std::optional<uint8_t> readValue(uint8_t id, const Bytes& frame);
    static std::optional<AbtDeviceDescription> readDeviceDescriptionStatus(const Bytes& frame);
    struct OpenedFile
    {
        uint8_t handle;
        uint32_t size;
    };
    static std::optional<OpenedFile> readOpenSysFileRes(const Bytes& frame);
    struct Block
    {
        uint8_t handle;
        uint32_t offset;
        Bytes data;
    };
    /// The count byte must match the data (0 for 256 bytes).
    static std::optional<Block> readGetBlockExRes(const Bytes& frame);
    static std::optional<uint16_t> readFlashTimeoutRes(const Bytes& frame);
    static std::optional<uint8_t> readErrorStatus(const Bytes& frame);
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif
