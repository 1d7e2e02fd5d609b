#ifndef KARVEX_CONTROL_LAMECLIENT_H
#define KARVEX_CONTROL_LAMECLIENT_H

#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

/// One late device in the HMI's list: its identifier text and its MOST device id (0 for other devices).
struct LameClient
{
    orv::common::types::SmartPtr<std::string> m_Name;
    uint32_t m_DeviceId;
};

using LameClientList = orv::common::types::SmartPtr<std::vector<orv::common::types::SmartPtr<LameClient>>>;

} // namespace orv::velmora::system::swdownload::device

#endif
