/*
 * Turns numeric device codes into words for the log. Download types and device states run from 0
 * without gaps, so the number indexes a name table after a range check. Retry codes are bits of a
 * mask, so each set bit is looked up in a table of pairs. A number without a name yields UNKNOWN
 * rather than an error.
 */
#include "control/api/DeviceCodes.h"

#include <iterator>

namespace orv::velmora::system::swdownload::device
{

namespace
{
const char* const UNKNOWN = "UNKNOWN";

// The index is the DownloadType value, so a new type needs its name at the same place: 0 is
// bootloader, 12 is post_script.
const char* const DOWNLOAD_TYPE_NAMES[] = {"bootloader",
                                           "clean_system_flash",
                                           "system_flash",
                                           "delete_app",
                                           "system_app",
                                           "data",
                                           "delete_behind",
                                           "clean_emergency_flash",
                                           "emergency",
                                           "application",
                                           "application_exclusiv",
                                           "pre_script",
                                           "post_script"};

// Indexed by DeviceState, so the order must follow its values 0, 1 and 2.
const char* const DEVICE_STATE_NAMES[] = {"ready", "not_ready", "waiting_for_update"};

struct RetryCodeName
{
    uint32_t m_Bit;
    const char* m_pName;
};

const RetryCodeName RETRY_CODE_NAMES[] = {
    {DownloadRetryCode::init, "init"},
    {DownloadRetryCode::success, "success"},
    {DownloadRetryCode::retry, "retry"},
    {DownloadRetryCode::skip_module, "skip_module"},
    {DownloadRetryCode::skip_device, "skip_device"},
    {DownloadRetryCode::skip_all, "skip_all"},
    {DownloadRetryCode::use_default, "default"},
};
} // namespace

const char* DownloadType::toString(int type)
{
    if (type < 0 || type >= static_cast<int>(std::size(DOWNLOAD_TYPE_NAMES)))
    {
        return UNKNOWN;
    }
    return DOWNLOAD_TYPE_NAMES[type];
}

// Lists the bits from the lowest up: 0xC gives "retry,skip_module", 0x44 gives "retry,UNKNOWN" and
// 0 gives an empty text.
std::string DownloadRetryCode::toString(uint32_t code)
{
    std::string text;
    // The shift pushes the top bit out after 32 rounds, leaving 0, which ends the loop.
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
    {
        if ((code & bit) == 0)
        {
            continue;
        }
        const char* pName = UNKNOWN;
        for (const RetryCodeName& entry : RETRY_CODE_NAMES)
        {
            if (entry.m_Bit == bit)
            {
                pName = entry.m_pName;
            }
        }
        if (!text.empty())
        {
            text += ',';
        }
        text += pName;
    }
    return text;
}

const char* DeviceState::toString(int state)
{
    if (state < 0 || state >= static_cast<int>(std::size(DEVICE_STATE_NAMES)))
    {
        return UNKNOWN;
    }
    return DEVICE_STATE_NAMES[state];
}

} // namespace orv::velmora::system::swdownload::device
