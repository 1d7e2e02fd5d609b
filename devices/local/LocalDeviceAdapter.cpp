/*
 * Resolves an image name to its flash area by an exact, case-sensitive scan of a constant table.
 */
#include "devices/local/LocalDeviceAdapter.h"

namespace orv::velmora::system::swdownload::device
{

// A fourth emergency name needs a larger MAX_NAMES, since a null must end each list.
const FlashImageInfo LocalDeviceAdapter::FlashImageInfoList[FLASH_IMAGE_COUNT] = {
    {1, 7, {"cpuboot", nullptr}},
    {2, 5, {"emergency", "emergencymainimage", "emuimage", nullptr}},
    {2, 2, {"cpuimage", nullptr}},
    {0, 9, {nullptr}},
};

bool LocalDeviceAdapter::findImageArea(const std::string& imageName, uint32_t& area)
{
    for (const FlashImageInfo& info : FlashImageInfoList)
    {
        // A record placed after the nameless one is never reached.
        if (info.m_Names[0] == nullptr)
        {
            return false;
        }
        for (const char* const* pName = info.m_Names; *pName != nullptr; ++pName)
        {
            if (imageName == *pName)
            {
                // Written only on a match; "emuimage" gives 5.
                area = info.m_Area;
                return true;
            }
        }
    }
    return false;
}

} // namespace orv::velmora::system::swdownload::device
