/*
 * Gives a bare event empty field operations and a copying clone, and routes the RpcBuffer
 * operators through the virtual methods, so a derived event's fields are coded through a base
 * reference.
 */
#include "bus/event/OrvEvent.h"

#include "platform/common/ipc/RpcBuffer.h"

namespace orv::communication::event
{

void OrvEvent::serialize(orv::common::ipc::RpcBuffer&) const {}

void OrvEvent::deserialize(orv::common::ipc::RpcBuffer&) {}

// A derived event that does not override this is copied as a plain OrvEvent, with its id alone.
std::unique_ptr<OrvEvent> OrvEvent::clone() const
{
    return std::unique_ptr<OrvEvent>(new OrvEvent(*this));
}

} // namespace orv::communication::event

namespace orv::common::ipc
{

RpcBuffer& operator<<(RpcBuffer& buffer, const orv::communication::event::OrvEvent& event)
{
    event.serialize(buffer);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, orv::communication::event::OrvEvent& event)
{
    event.deserialize(buffer);
    return buffer;
}

} // namespace orv::common::ipc
