/*
 * Renders a message as one line of text, the form that is printed and that popup scripts are
 * matched against.
 */
#include "sim/hmi/HmiMessage.h"

namespace orv::sim::hmi
{

std::string HmiMessage::line() const
{
    std::string text = kind + " " + interfaceName + "." + name + "(" + std::to_string(id) + "):";
    const char* pSeparator = " ";
    for (const std::string& field : fields)
    {
        text += pSeparator + field;
        pSeparator = ", ";
    }
    return text;
}

} // namespace orv::sim::hmi
