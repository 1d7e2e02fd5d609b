/*
 * Generates concrete bus events from a plain list of field types, so that a new event needs no
 * serialisation code of its own. The base keeps the fields in one tuple and expands each operation
 * over it at compile time; the numbered classes at the end fix the number of fields and inherit
 * the base's constructors. A reader builds the event from its id alone, lets deserialize fill the
 * tuple and then uses the getters. A sender passes the values at construction and has the event
 * serialised.
 */
#ifndef ORV_COMMUNICATION_EVENT_ORVTEMPLATEEVENT_H
#define ORV_COMMUNICATION_EVENT_ORVTEMPLATEEVENT_H

#include "bus/event/FieldCoding.h"
#include "bus/event/OrvEvent.h"

#include <cstddef>
#include <memory>
#include <tuple>

namespace orv::communication::event
{

/**
 * An event carrying typed fields after its id, written and read in declaration order by
 * the codings of FieldCoding. getData1 is the first field, getDataN the Nth; asking for a
 * field the event does not have does not compile. A clone copies every field by value (a
 * SmartPtr field shares its object with the clone).
 */
template <class Derived, class... Ts> class OrvTemplateEventBase : public OrvEvent
{
public:
    // The tuple is value-initialised, so numbers start at 0 and strings start empty until
    // deserialize fills them. At least one field type is needed: with an empty list both
    // constructors would have the same signature.
    explicit OrvTemplateEventBase(uint32_t eventId) : OrvEvent(eventId), m_Fields() {}
    // Takes a value for every field or none at all; an event of two ints built from an id and one
    // int matches neither constructor and does not compile.
    OrvTemplateEventBase(uint32_t eventId, const Ts&... values) : OrvEvent(eventId), m_Fields(values...) {}

    void serialize(orv::common::ipc::RpcBuffer& buffer) const override
    {
        // The comma fold runs strictly left to right, and that fixes the byte layout: field 1,
        // then field 2, and so on. Passing the calls as function arguments instead would leave
        // their order open.
        std::apply([&buffer](const Ts&... fields) { (FieldCoding<Ts>::write(buffer, fields), ...); },
                   m_Fields);
    }
    // Expects the id to have been consumed already. The fields are overwritten in place one after
    // the other, so an exception from a coding leaves the earlier ones with their new values.
    void deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        std::apply([&buffer](Ts&... fields) { (FieldCoding<Ts>::read(buffer, fields), ...); }, m_Fields);
    }
    std::unique_ptr<OrvEvent> clone() const override
    {
        // The cast holds because each numbered class passes itself as Derived. A class derived
        // further from one of them would be cloned as the numbered class, losing whatever it adds.
        return std::unique_ptr<OrvEvent>(new Derived(static_cast<const Derived&>(*this)));
    }

    // The getters return references into the event, valid for as long as it lives. Having all
    // twelve on a smaller event does no harm, because a template's member is instantiated only
    // when it is called.
    const auto& getData1() const { return field<1>(); }
    const auto& getData2() const { return field<2>(); }
    const auto& getData3() const { return field<3>(); }
    const auto& getData4() const { return field<4>(); }
    const auto& getData5() const { return field<5>(); }
    const auto& getData6() const { return field<6>(); }
    const auto& getData7() const { return field<7>(); }
    const auto& getData8() const { return field<8>(); }
    const auto& getData9() const { return field<9>(); }
    const auto& getData10() const { return field<10>(); }
    const auto& getData11() const { return field<11>(); }
    const auto& getData12() const { return field<12>(); }
    /// All fields at once, for code that handles them generically.
    const std::tuple<Ts...>& getFields() const { return m_Fields; }

protected:
    // Protected, so that outside code cannot copy through a base reference and slice the event.
    // Declaring it also suppresses the implicit move constructor, so moving an event copies its
    // fields.
    OrvTemplateEventBase(const OrvTemplateEventBase& other) = default;

private:
    // Maps the getters' count from 1 to the tuple's count from 0: field<3>() returns std::get<2>.
    // The assertion also stops 0, which would otherwise wrap to a huge index.
    template <std::size_t I> const auto& field() const
    {
        static_assert(I >= 1 && I <= sizeof...(Ts), "the event has no such field");
        return std::get<I - 1>(m_Fields);
    }

    // Reached by position, not by type, since a type may occur twice, as in an event of two ints.
    std::tuple<Ts...> m_Fields;
};

// Naming itself as the first argument is what lets the base's clone create this exact type. The
// larger classes below follow the same pattern.
template <class T1> class OrvTemplateEvent1 : public OrvTemplateEventBase<OrvTemplateEvent1<T1>, T1>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent1<T1>, T1>::OrvTemplateEventBase;
};

template <class T1, class T2>
class OrvTemplateEvent2 : public OrvTemplateEventBase<OrvTemplateEvent2<T1, T2>, T1, T2>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent2<T1, T2>, T1, T2>::OrvTemplateEventBase;
};

template <class T1, class T2, class T3>
class OrvTemplateEvent3 : public OrvTemplateEventBase<OrvTemplateEvent3<T1, T2, T3>, T1, T2, T3>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent3<T1, T2, T3>, T1, T2, T3>::OrvTemplateEventBase;
};

template <class T1, class T2, class T3, class T4>
class OrvTemplateEvent4 : public OrvTemplateEventBase<OrvTemplateEvent4<T1, T2, T3, T4>, T1, T2, T3, T4>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent4<T1, T2, T3, T4>, T1, T2, T3, T4>::OrvTemplateEventBase;
};

template <class T1, class T2, class T3, class T4, class T5>
class OrvTemplateEvent5
    : public OrvTemplateEventBase<OrvTemplateEvent5<T1, T2, T3, T4, T5>, T1, T2, T3, T4, T5>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent5<T1, T2, T3, T4, T5>, T1, T2, T3, T4,
                               T5>::OrvTemplateEventBase;
};

template <class T1, class T2, class T3, class T4, class T5, class T6>
class OrvTemplateEvent6
    : public OrvTemplateEventBase<OrvTemplateEvent6<T1, T2, T3, T4, T5, T6>, T1, T2, T3, T4, T5, T6>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent6<T1, T2, T3, T4, T5, T6>, T1, T2, T3, T4, T5,
                               T6>::OrvTemplateEventBase;
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7>
class OrvTemplateEvent7
    : public OrvTemplateEventBase<OrvTemplateEvent7<T1, T2, T3, T4, T5, T6, T7>, T1, T2, T3, T4, T5, T6, T7>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent7<T1, T2, T3, T4, T5, T6, T7>, T1, T2, T3, T4, T5, T6,
                               T7>::OrvTemplateEventBase;
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8>
class OrvTemplateEvent8 : public OrvTemplateEventBase<OrvTemplateEvent8<T1, T2, T3, T4, T5, T6, T7, T8>, T1,
                                                      T2, T3, T4, T5, T6, T7, T8>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent8<T1, T2, T3, T4, T5, T6, T7, T8>, T1, T2, T3, T4, T5, T6, T7,
                               T8>::OrvTemplateEventBase;
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8, class T9>
class OrvTemplateEvent9 : public OrvTemplateEventBase<OrvTemplateEvent9<T1, T2, T3, T4, T5, T6, T7, T8, T9>,
                                                      T1, T2, T3, T4, T5, T6, T7, T8, T9>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent9<T1, T2, T3, T4, T5, T6, T7, T8, T9>, T1, T2, T3, T4, T5, T6,
                               T7, T8, T9>::OrvTemplateEventBase;
};

// The family steps from nine fields to twelve, so among these classes getData10 to getData12
// compile on this one alone.
template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8, class T9, class T10,
          class T11, class T12>
class OrvTemplateEvent12
    : public OrvTemplateEventBase<OrvTemplateEvent12<T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12>, T1,
                                  T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12>
{
public:
    using OrvTemplateEventBase<OrvTemplateEvent12<T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12>, T1, T2,
                               T3, T4, T5, T6, T7, T8, T9, T10, T11, T12>::OrvTemplateEventBase;
};

} // namespace orv::communication::event

#endif
