#include "devices/cocontroller/api/CoControllerFrames.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::device
{

bool CoControllerFrames::isExpectedFrame(const std::vector<uint8_t>& frame,
                                         const std::vector<uint8_t>& expected)
{
    if (expected.size() < PREFIX_PATTERN_LIMIT)
    {
        return frame.size() >= expected.size() && std::equal(expected.begin(), expected.end(), frame.begin());
    }
    return frame == expected;
}

CoControllerFrame CoControllerFrames::frameOf(const std::vector<uint8_t>& bytes)
{
    return CoControllerFrame(new std::vector<unsigned char>(bytes));
}

} // namespace orv::velmora::system::swdownload::device
