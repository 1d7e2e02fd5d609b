/*
 * Stores its own copy of the text beside the code.
 */
#include "hmi/runtime/base/AsyncException.h"

namespace orv::velmora::hmi::dsi::base
{

AsyncException::AsyncException(int code, const std::string& text) : m_Code(code), m_Text(text) {}

} // namespace orv::velmora::hmi::dsi::base
