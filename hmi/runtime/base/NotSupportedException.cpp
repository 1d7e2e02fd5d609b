/*
 * Gives every instance the same code, 8305, and message, so a thrower passes nothing.
 */
#include "hmi/runtime/base/NotSupportedException.h"

namespace orv::velmora::hmi::dsi::base
{

NotSupportedException::NotSupportedException() : AsyncException(CODE, "Not supported exception") {}

} // namespace orv::velmora::hmi::dsi::base
