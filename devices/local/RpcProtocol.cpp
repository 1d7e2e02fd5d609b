/*
 * Finds a protocol command by its number with a linear search through a fixed table.
 */
#include "devices/local/RpcProtocol.h"

namespace orv::velmora::system::swdownload::rpc::protocol
{

const Command* findCommand(int32_t number)
{
    // Each translation unit has its own Command constants, so compare a result by m_Number, not by
    // address.
    static const Command* const COMMANDS[] = {
        &ENUMERATE,         &FLASH,           &RUN_SCRIPT,     &GET_HW_VERSION,
        &GET_DOWNLOAD_TYPE, &GET_SW_VERSIONS, &GET_IMAGE_AREA, &ENABLE_WRITE_PROTECT};
    for (const Command* pCommand : COMMANDS)
    {
        if (pCommand->m_Number == number)
        {
            return pCommand;
        }
    }
    return nullptr;
}

} // namespace orv::velmora::system::swdownload::rpc::protocol
