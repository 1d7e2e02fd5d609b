/*
 * Defines the parameter's destructor, which frees the records through their unique_ptr members.
 */
#include "devices/can/extcan/ExtCanStmParameter.h"

namespace orv::velmora::system::swdownload::device::stm::extcan
{

ExtCanStmParameter::~ExtCanStmParameter() = default;

} // namespace orv::velmora::system::swdownload::device::stm::extcan
