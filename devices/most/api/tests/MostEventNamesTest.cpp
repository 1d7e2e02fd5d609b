/*
 * Pins the lookups that turn MOST numbers into partner ids and log texts, each as a table of
 * inputs and expected results. Besides known values the tables hold unknown ones, which must come
 * back as a text with their number in it and not fail.
 */
#include "devices/most/api/MostEventNames.h"

#include "devices/most/api/CSwdMOSTString.h"
#include "devices/most/api/MostSwInfo.h"

#include <gtest/gtest.h>

using namespace orv::carcom::mostswdl;
using orv::velmora::system::swdownload::device::most::MostSwInfo;
using orv::velmora::system::swdownload::device::most::swInfosToString;

TEST(MostEventNamesTest, Partners)
{
    // The first five rows are device ids, whose partner is the next id: 10503 gives 10504. 0x2900
    // (10496) is the answer for manager ids such as 10504, for the unassigned 10529 and for
    // numbers outside the range.
    const uint32_t rows[][2] = {{10497, 10498}, {10503, 10504},  {10527, 10528},  {10530, 10531},
                                {10532, 10533}, {10504, 0x2900}, {10529, 0x2900}, {10533, 0x2900},
                                {9, 0x2900},    {10496, 0x2900}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(row[1], getPartnerEventId(row[0])) << row[0];
    }
}

TEST(MostEventNamesTest, Texts)
{
    struct Row
    {
        std::string text;
        std::string expected;
    };
    // Shown for code 255; codes 2 and 7 leave it out.
    const CSwdMOSTString free("flashing bank B");
    const Row rows[] = {
        {eventIdToString(10515), "10515_GetBlockEx_FB"},
        {eventIdToString(10531), "10531_DownloadManagerAvailability_MGR"},
        {eventIdToString(10529), "10529_(unknown event)"},
        {eventIdToString(12345), "12345_(unknown event)"},
        {opTypeToString(13), "13_ResultAck"},
        {opTypeToString(255), "255_DontCare"},
        {opTypeToString(3), "3_(unknown opType)"},
        {userInfoToString(2, free), "2_ProgrammingFlash"},
        {userInfoToString(255, free), "255_flashing bank B"},
        {userInfoToString(7, free), "7_(unknown user info)"},
        {downloadStateToString(3), "Downloading"},
        {downloadStateToString(255), "None"},
        {downloadStateToString(4), "Unknown MOST download state: 4"},
        {readyStateToString(1), "Device not ready"},
        {readyStateToString(9), "Unknown MOST device ready state: 9"},
        {mostErrorToString(66), "Processing Error."},
        {mostErrorToString(99), "Unknown Most Error: 99"},
        {swInfosToString(
             {MostSwInfo(CSwdMOSTString("APP"), 1, 2, 3), MostSwInfo(CSwdMOSTString("BL"), 0, 4, 5)}),
         "(APP,1,2,3) (BL,0,4,5)"},
        {swInfosToString({}), ""},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.expected, row.text);
    }
}
