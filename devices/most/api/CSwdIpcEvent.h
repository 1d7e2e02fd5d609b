/*
 * Joins the wire header with an event's payload, so that one object can be filled in, serialised
 * and dispatched as an event. A message without payload uses the plain class; one with payload
 * fields takes a numbered template, which passes its field types down to the shared base.
 * Serialising and deserialising both start with the header, which rewinds the buffer to 0, and
 * continue with the fields behind it. The event id is given at construction and neither direction
 * touches it, so the receiver must know the id before it can choose the class to decode into.
 */
#ifndef KARVEX_DEVICES_MOST_API_CSWDIPCEVENT_H
#define KARVEX_DEVICES_MOST_API_CSWDIPCEVENT_H

#include "bus/event/OrvEvent.h"
#include "bus/event/OrvTemplateEvent.h"
#include "devices/most/api/CSwdIpcEventHeader.h"

#include <memory>

namespace orv::carcom::mostswdl
{

/**
 * MOST messages: the header, then the payload fields in declaration order. The event id is
 * the message id; it is not part of the serialised bytes. Messages are built, sent or
 * handled and destroyed; they are never copied, so clone gives no object.
 */
class CSwdIpcEvent : public CSwdIpcEventHeader, public orv::communication::event::OrvEvent
{
public:
    explicit CSwdIpcEvent(uint32_t eventId) : OrvEvent(eventId) {}

    void serialize(orv::common::ipc::RpcBuffer& buffer) const override { writeHeader(buffer); }
    void deserialize(orv::common::ipc::RpcBuffer& buffer) override { readHeader(buffer); }
    std::unique_ptr<orv::communication::event::OrvEvent> clone() const override { return nullptr; }
};

/// A message with payload fields: Fields is the OrvTemplateEventN of their types.
template <class Fields> class TSwdIpcEventBase : public CSwdIpcEventHeader, public Fields
{
public:
    // With an id alone the variadic constructor matches too, but overload resolution prefers this
    // non-template one, so a number doesn't convert to a message implicitly.
    explicit TSwdIpcEventBase(uint32_t eventId) : Fields(eventId) {}
    template <class... Ts>
    TSwdIpcEventBase(uint32_t eventId, const Ts&... values) : Fields(eventId, values...)
    {
    }

    void serialize(orv::common::ipc::RpcBuffer& buffer) const override
    {
        // The header must come first: writeHeader sets the position to 0 and leaves it behind the
        // eight words, where the fields go on. Written after them, it could overwrite them.
        writeHeader(buffer);
        // The qualified call is needed: a plain serialize(buffer) would dispatch back to this
        // override and recurse without end.
        Fields::serialize(buffer);
    }
    void deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        readHeader(buffer);
        Fields::deserialize(buffer);
    }
    std::unique_ptr<orv::communication::event::OrvEvent> clone() const override { return nullptr; }
};

// The numbered templates add only inherited constructors; the number of types must match the
// values passed after the event id.
template <class T1>
class TSwdIpcEvent1 : public TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent1<T1>>
{
public:
    using TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent1<T1>>::TSwdIpcEventBase;
};

template <class T1, class T2>
class TSwdIpcEvent2 : public TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent2<T1, T2>>
{
public:
    using TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent2<T1, T2>>::TSwdIpcEventBase;
};

template <class T1, class T2, class T3>
class TSwdIpcEvent3 : public TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent3<T1, T2, T3>>
{
public:
    using TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent3<T1, T2, T3>>::TSwdIpcEventBase;
};

template <class T1, class T2, class T3, class T4>
class TSwdIpcEvent4 : public TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent4<T1, T2, T3, T4>>
{
public:
    using TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent4<T1, T2, T3, T4>>::TSwdIpcEventBase;
};

template <class T1, class T2, class T3, class T4, class T5>
class TSwdIpcEvent5
    : public TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent5<T1, T2, T3, T4, T5>>
{
public:
    using TSwdIpcEventBase<
        orv::communication::event::OrvTemplateEvent5<T1, T2, T3, T4, T5>>::TSwdIpcEventBase;
};

template <class T1, class T2, class T3, class T4, class T5, class T6>
class TSwdIpcEvent6
    : public TSwdIpcEventBase<orv::communication::event::OrvTemplateEvent6<T1, T2, T3, T4, T5, T6>>
{
public:
    using TSwdIpcEventBase<
        orv::communication::event::OrvTemplateEvent6<T1, T2, T3, T4, T5, T6>>::TSwdIpcEventBase;
};

} // namespace orv::carcom::mostswdl

#endif
