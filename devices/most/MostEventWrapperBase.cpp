/*
 * Holds the parts of a received-message wrapper that do not depend on the message type:
 * construction, destruction and the names used in logs.
 */
#include "devices/most/MostEventWrapperBase.h"

#include "devices/most/api/MostEventNames.h"

namespace orv::velmora::system::swdownload::device::most
{

MostEventWrapperBase::MostEventWrapperBase(uint32_t eventId, IMostEventHandler& handler)
    : m_EventId(eventId), m_pHeader(nullptr), m_SwInfos(), m_DeviceIds(), m_Handler(handler)
{
}

MostEventWrapperBase::~MostEventWrapperBase() = default;

std::string MostEventWrapperBase::getEventName() const
{
    // Uses the stored id, whereas messageToString asks the virtual getEventId.
    return orv::carcom::mostswdl::eventIdToString(m_EventId);
}

std::string messageToString(const MostEventWrapperBase& message)
{
    return orv::carcom::mostswdl::eventIdToString(message.getEventId()) + "/" +
           orv::carcom::mostswdl::opTypeToString(message.getOpType());
}

} // namespace orv::velmora::system::swdownload::device::most
