#ifndef ORV_COMMUNICATION_EVENT_ORVEVENT_H
#define ORV_COMMUNICATION_EVENT_ORVEVENT_H

#include <cstdint>
#include <memory>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::communication::event
{

/**
 * Base of every event on the bus: a 32-bit event id and the operations that write and read
 * the fields. The id is never written by the event itself; the serializer puts it in front.
 * A bare OrvEvent is a valid event without fields.
 */
class OrvEvent
{
public:
    explicit OrvEvent(uint32_t eventId) : m_EventId(eventId) {}
    virtual ~OrvEvent() = default;
    OrvEvent& operator=(const OrvEvent&) = delete;

    virtual void serialize(orv::common::ipc::RpcBuffer& buffer) const;
    virtual void deserialize(orv::common::ipc::RpcBuffer& buffer);
    /// A new heap copy owned by the caller.
    virtual std::unique_ptr<OrvEvent> clone() const;

    uint32_t getEventId() const { return m_EventId; }

protected:
    OrvEvent(const OrvEvent& other) = default;

private:
    const uint32_t m_EventId;
};

/// The owning holder in which events pass from owner to owner.
using OrvEventPtr = std::unique_ptr<OrvEvent>;

} // namespace orv::communication::event

namespace orv::common::ipc
{
/// Writes and reads the event's fields; neither touches the event id.
RpcBuffer& operator<<(RpcBuffer& buffer, const orv::communication::event::OrvEvent& event);
RpcBuffer& operator>>(RpcBuffer& buffer, orv::communication::event::OrvEvent& event);
} // namespace orv::common::ipc

#endif
