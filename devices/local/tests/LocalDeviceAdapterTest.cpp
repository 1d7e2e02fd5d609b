/*
 * Compares the table of flash images row by row with the expected types, areas and names, then
 * looks areas up by image name. Both halves rest on the same static table, so a new image needs a
 * row here as well.
 */
#include "devices/local/LocalDeviceAdapter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::velmora::system::swdownload::device::FlashImageInfo;
using orv::velmora::system::swdownload::device::LocalDeviceAdapter;

namespace
{

TEST(LocalDeviceAdapterTest, catalogueOfFlashImages)
{
    const struct
    {
        uint32_t type;
        uint32_t area;
        std::vector<std::string> names;
    } expected[] = {
        {1, 7, {"cpuboot"}},
        {2, 5, {"emergency", "emergencymainimage", "emuimage"}},
        {2, 2, {"cpuimage"}},
        {0, 9, {}},
    };
    // An assertion, because the loop indexes both tables with the same count.
    ASSERT_EQ(std::size(expected), LocalDeviceAdapter::FLASH_IMAGE_COUNT);
    for (std::size_t i = 0; i < LocalDeviceAdapter::FLASH_IMAGE_COUNT; ++i)
    {
        const FlashImageInfo& info = LocalDeviceAdapter::FlashImageInfoList[i];
        EXPECT_EQ(expected[i].type, info.m_ModuleType) << i;
        EXPECT_EQ(expected[i].area, info.m_Area) << i;
        std::vector<std::string> names;
        // The names of a row end with a null pointer, not with a count.
        for (const char* const* pName = info.m_Names; *pName != nullptr; ++pName)
        {
            names.push_back(*pName);
        }
        EXPECT_EQ(expected[i].names, names) << i;
    }

    const struct
    {
        const char* name;
        bool found;
        uint32_t area;
    } lookups[] = {
        {"cpuboot", true, 7},   {"emergency", true, 5}, {"emuimage", true, 5}, {"cpuimage", true, 2},
        {"CPUIMAGE", false, 0}, {"cpu", false, 0},      {"", false, 0},
    };
    // Only a whole name in the same case is found: "cpu" and "CPUIMAGE" are not, and area is then
    // still 0.
    for (const auto& lookup : lookups)
    {
        uint32_t area = 0;
        EXPECT_EQ(lookup.found, LocalDeviceAdapter::findImageArea(lookup.name, area)) << lookup.name;
        EXPECT_EQ(lookup.area, area) << lookup.name;
    }
}

} // namespace
