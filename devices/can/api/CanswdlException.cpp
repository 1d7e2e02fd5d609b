/*
 * Pairs a numeric result code of a CAN exchange with a fixed English message, which the exception
 * hands to its base for what().
 */
#include "devices/can/api/CanswdlException.h"

namespace orv::velmora::system::swdownload::definitions
{

CanswdlException::CanswdlException(uint32_t code) : std::runtime_error(textOf(code)), m_Code(code) {}

const char* CanswdlException::textOf(uint32_t code)
{
    switch (code)
    {
    case SUCCESS:
        return "CAN communication with zuru client succeeded.";
    case ERROR_RESPONSE:
        return "Error response from Can zuru client.";
    case TIMEOUT:
        return "Timeout in CAN communication with zuru client.";
    // A code without its own case, such as 2, still yields a text.
    default:
        return "Unknown error in CAN communication with zuru client.";
    }
}

} // namespace orv::velmora::system::swdownload::definitions
