/*
 * Starts a receive context with an empty buffer and 0 as the last message id.
 */
#include "devices/most/MostReceiveContext.h"

namespace orv::velmora::system::swdownload::device::most
{

MostReceiveContext::MostReceiveContext()
    : m_ReceiveBuffer(0), m_Logger("orv.system.zuru.device.most.mgr"), m_LastMsgId(0)
{
}

} // namespace orv::velmora::system::swdownload::device::most
