#ifndef KARVEX_DEVICES_COCONTROLLER_API_FRONTCONTROLLERCOMMANDS_H
#define KARVEX_DEVICES_COCONTROLLER_API_FRONTCONTROLLERCOMMANDS_H

#include <cstdint>

namespace orv::velmora::system::swdownload::device
{

/**
 * The commands of the front-panel controller, for the device and the controller stand-in
 * alike. Byte 0 of a frame is the command; oh ol are the high and low byte of an offset in the
 * update area being written.
 *
 *   03            software version    04 major minor (BCD-like, FF: none)
 *   06            hardware version    07 v
 *   08            boot loader version 09 major minor
 *   10 oh 00      erase a page        05 10 00
 *   11 oh ol d0..d7 write 8 bytes     05 11 00
 *   13 f          mark area (f 0/1)   05 13 00
 *   20 oh ol      read 8 bytes        21 d0..d7
 *   14            copy application and restart       02 00
 *   12, then 0F   copy boot loader (two steps)       05 12 00, then 02 00
 *   50 01         display on          no answer
 */
struct FrontControllerCommands
{
    static constexpr uint8_t SOFTWARE_VERSION = 0x03;
    static constexpr uint8_t SOFTWARE_VERSION_REPLY = 0x04;
    static constexpr uint8_t HARDWARE_VERSION = 0x06;
    static constexpr uint8_t HARDWARE_VERSION_REPLY = 0x07;
    static constexpr uint8_t BOOTLOADER_VERSION = 0x08;
    static constexpr uint8_t BOOTLOADER_VERSION_REPLY = 0x09;
    static constexpr uint8_t ERASE_PAGE = 0x10;
    static constexpr uint8_t WRITE_BLOCK = 0x11;
    static constexpr uint8_t COPY_BOOT = 0x12;
    static constexpr uint8_t MARK_AREA = 0x13;
    static constexpr uint8_t COPY_FLASH = 0x14;
    static constexpr uint8_t COPY_BOOT_FINISH = 0x0F;
    static constexpr uint8_t READ_BLOCK = 0x20;
    static constexpr uint8_t READ_BLOCK_REPLY = 0x21;
    static constexpr uint8_t DISPLAY = 0x50;
    static constexpr uint8_t DISPLAY_ON = 0x01;

    /// The acknowledgement: ACK, the command, ACK_OK.
    static constexpr uint8_t ACK = 0x05;
    static constexpr uint8_t ACK_OK = 0x00;
    /// The answer of a copy command, before the controller restarts.
    static constexpr uint8_t COPIED = 0x02;
    static constexpr uint8_t COPIED_OK = 0x00;
    static constexpr uint8_t NO_VERSION = 0xFF;

    static constexpr uint32_t BLOCK_SIZE = 8;
    static constexpr uint32_t PAGE_SIZE = 512;

    /// The update areas in the controller's address space, end exclusive.
    static constexpr uint32_t LEGACY_APPLICATION_START = 0xBC00;
    static constexpr uint32_t LEGACY_APPLICATION_END = 0xF800;
    static constexpr uint32_t APPLICATION_START = 0xBE00;
    static constexpr uint32_t APPLICATION_END = 0xFC00;
    static constexpr uint32_t BOOTLOADER_START = 0xFC00;
    static constexpr uint32_t BOOTLOADER_END = 0x10000;
    /// The controller's whole address space.
    static constexpr uint32_t MEMORY_SIZE = 0x10000;
    /// Software versions from this one on (2.00) have the application and boot loader areas.
    static constexpr uint32_t FIRST_SPLIT_SOFTWARE = 200;
};

} // namespace orv::velmora::system::swdownload::device

#endif
