/*
 * Renders a description as a single line of text. The entries come from the modules vector while
 * modCnt comes from its own field, so the two can disagree.
 */
#include "devices/can/api/AbtDeviceDescription.h"

namespace orv::velmora::system::swdownload::device::abt
{

std::string AbtDeviceDescription::toString() const
{
    std::string text = "(" + name + ",lang=" + std::to_string(language) +
                       ",blSize=" + std::to_string(maxBlockSize) + ",modCnt=" + std::to_string(moduleCount) +
                       ",swInfos=[";
    for (size_t i = 0; i < modules.size(); ++i)
    {
        const AbtSwInfo& module = modules[i];
        text += (i == 0 ? "(" : ",(") + module.name + ",hw=" + std::to_string(module.hwIndex) +
                ",app=" + std::to_string(module.appVersion) + ",bl=" + std::to_string(module.blVersion) + ")";
    }
    // With no modules the list closes at once and reads "swInfos=[]".
    return text + "])";
}

} // namespace orv::velmora::system::swdownload::device::abt
