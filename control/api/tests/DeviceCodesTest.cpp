/*
 * Pins the names that numeric download types, device states and retry codes are logged under, with
 * UNKNOWN for a value that has none.
 */
#include "control/api/DeviceCodes.h"

#include <gtest/gtest.h>

namespace
{

using orv::velmora::system::swdownload::device::DeviceState;
using orv::velmora::system::swdownload::device::DownloadRetryCode;
using orv::velmora::system::swdownload::device::DownloadType;

TEST(DeviceCodesTest, namesOfTheCodesAsTheLogLinesWriteThem)
{
    EXPECT_STREQ("bootloader", DownloadType::toString(0));
    EXPECT_STREQ("application", DownloadType::toString(9));
    EXPECT_STREQ("application_exclusiv", DownloadType::toString(10));
    EXPECT_STREQ("post_script", DownloadType::toString(12));
    // Just past 12 and below 0 there is still a printable string, so a caller needs no range check
    // first.
    EXPECT_STREQ("UNKNOWN", DownloadType::toString(13));
    EXPECT_STREQ("UNKNOWN", DownloadType::toString(-1));

    EXPECT_STREQ("not_ready", DeviceState::toString(1));
    EXPECT_STREQ("waiting_for_update", DeviceState::toString(2));
    EXPECT_STREQ("UNKNOWN", DeviceState::toString(3));

    // Retry codes are bit sets, named from the lowest bit up: 0x48 gives skip_module for 0x8, then
    // UNKNOWN for the nameless 0x40.
    const struct
    {
        uint32_t code;
        const char* names;
    } retryCodes[] = {
        {0x24, "retry,skip_all"},
        {0x1000, "default"},
        {0x80, "UNKNOWN"},
        {0x40 | 0x8, "skip_module,UNKNOWN"},
        {0x1 | 0x2 | 0x10, "init,success,skip_device"},
        {0, ""},
    };
    for (const auto& row : retryCodes)
    {
        EXPECT_EQ(row.names, DownloadRetryCode::toString(row.code)) << row.code;
    }
}

} // namespace
