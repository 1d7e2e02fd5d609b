#ifndef KARVEX_CONTROL_API_DEVICECODES_H
#define KARVEX_CONTROL_API_DEVICECODES_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::device
{

/// What an update of a module does to its device; the schedulers place updates in steps by it.
/// The enumerator names are the words of the log lines.
struct DownloadType
{
    enum e : int
    {
        bootloader = 0,
        clean_system_flash = 1,
        system_flash = 2,
        delete_app = 3,
        system_app = 4,
        data = 5,
        delete_behind = 6,
        clean_emergency_flash = 7,
        emergency = 8,
        application = 9,
        application_exclusiv = 10,
        pre_script = 11,
        post_script = 12
    };

    /// The log word of a type; "UNKNOWN" outside the table.
    static const char* toString(int type);
};

/// How an update goes on after a task failed: one bit each, combined as a mask.
struct DownloadRetryCode
{
    enum e : uint32_t
    {
        init = 0x1,
        success = 0x2,
        retry = 0x4,
        skip_module = 0x8,
        skip_device = 0x10,
        skip_all = 0x20,
        /// Has no log word; ends the whole update like skip_all.
        abort_all = 0x40,
        use_default = 0x1000,
        /// The answer of an error popup nobody answered in time.
        no_answer = 0x8000
    };

    /// The log words of the set bits joined by ",", each bit without a word as "UNKNOWN".
    static std::string toString(uint32_t code);
};

/// Whether a device can be updated now.
struct DeviceState
{
    enum e : int
    {
        ready = 0,
        not_ready = 1,
        waiting_for_update = 2
    };

    /// The log word of a state; "UNKNOWN" outside the table.
    static const char* toString(int state);
};

} // namespace orv::velmora::system::swdownload::device

#endif
