#ifndef ORV_VELMORA_HMI_DSI_BASE_DSITYPES_H
#define ORV_VELMORA_HMI_DSI_BASE_DSITYPES_H

#include "bus/event/FieldCoding.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

/**
 * The value types, events and wire constants shared by every interface of the HMI runtime.
 * The names here are one token each, so that the interface tables can list them as macro
 * arguments.
 */
namespace orv::velmora::hmi::dsi
{
// In the namespace that holds every interface's, so that their tables name them unqualified.
template <class T> using Shared = orv::common::types::SmartPtr<T>;
using SharedString = Shared<std::string>;
using IntList = Shared<std::vector<int>>;
using ShortList = Shared<std::vector<short>>;
using LongLongList = Shared<std::vector<long long>>;
using StringList = Shared<std::vector<SharedString>>;
/// A shared list of shared payload structures.
template <class T> using StructList = Shared<std::vector<Shared<T>>>;
} // namespace orv::velmora::hmi::dsi

namespace orv::velmora::hmi::dsi::base
{

/// Method ids of the requests every interface with attributes knows, and of the answer to a
/// refused request.
constexpr int HMI_UPDATE_DATA = 0;
constexpr int HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE = 0xEFF;
constexpr int EXCEPTION_RESPONSE = 0xFFF;
/// The state sent with every attribute update.
constexpr int ATTRVALIDFLAG_VALID = 1;
/// The code of an exception response for a failure that is no AsyncException.
constexpr int UNHANDLED_EXCEPTION_CODE = 8012;
/// First ids of the method ranges.
constexpr int FIRST_REQUEST_ID = 1000;
constexpr int FIRST_RESPONSE_ID = 2000;
constexpr int FIRST_INFORMATION_ID = 3000;
/// The instance is the low byte of an event id.
constexpr uint32_t INSTANCE_MASK = 0xFF;

/// How an operation takes a value: numbers by value, everything shared by const reference.
template <class T> using Param = std::conditional_t<std::is_arithmetic_v<T>, T, const T&>;

namespace detail
{
namespace ev = orv::communication::event;
template <class... Ts> struct EventOf;
template <class A> struct EventOf<A>
{
    using type = ev::OrvTemplateEvent1<A>;
};
template <class A, class B> struct EventOf<A, B>
{
    using type = ev::OrvTemplateEvent2<A, B>;
};
template <class A, class B, class C> struct EventOf<A, B, C>
{
    using type = ev::OrvTemplateEvent3<A, B, C>;
};
template <class A, class B, class C, class D> struct EventOf<A, B, C, D>
{
    using type = ev::OrvTemplateEvent4<A, B, C, D>;
};
template <class A, class B, class C, class D, class E> struct EventOf<A, B, C, D, E>
{
    using type = ev::OrvTemplateEvent5<A, B, C, D, E>;
};
template <class A, class B, class C, class D, class E, class F> struct EventOf<A, B, C, D, E, F>
{
    using type = ev::OrvTemplateEvent6<A, B, C, D, E, F>;
};
template <class A, class B, class C, class D, class E, class F, class G> struct EventOf<A, B, C, D, E, F, G>
{
    using type = ev::OrvTemplateEvent7<A, B, C, D, E, F, G>;
};
template <class A, class B, class C, class D, class E, class F, class G, class H>
struct EventOf<A, B, C, D, E, F, G, H>
{
    using type = ev::OrvTemplateEvent8<A, B, C, D, E, F, G, H>;
};
template <class A, class B, class C, class D, class E, class F, class G, class H, class I>
struct EventOf<A, B, C, D, E, F, G, H, I>
{
    using type = ev::OrvTemplateEvent9<A, B, C, D, E, F, G, H, I>;
};
template <class A, class B, class C, class D, class E, class F, class G, class H, class I, class J, class K,
          class L>
struct EventOf<A, B, C, D, E, F, G, H, I, J, K, L>
{
    using type = ev::OrvTemplateEvent12<A, B, C, D, E, F, G, H, I, J, K, L>;
};
} // namespace detail

/// The event of the given fields: OrvTemplateEvent1 for one field, 2 for two, ...
template <class... Ts> using EventOf = typename detail::EventOf<Ts...>::type;
/// A received request: the method id, then the arguments.
template <class... Args> using RequestEventOf = EventOf<int, Args...>;
/// A response or information: hash, method id, then the payload.
template <class... Payload> using SentEventOf = EventOf<int, int, Payload...>;
/// An attribute update: hash, attribute id, value, state.
template <class Value> using AttributeEventOf = EventOf<int, int, Value, int>;

using UpdateDataEvent = RequestEventOf<IntList>;
using UpdateOneAttributeEvent = RequestEventOf<int>;
/// hash, 0xFFF, code, text, id of the failed request or attribute
using ExceptionResponseEvent = SentEventOf<int, SharedString, int>;

/// A payload structure (made with DSI_PAYLOAD_FIELDS) lists its fields through
/// visitFields(visitor), each as visitor(name, field), in wire order.
template <class T, class = void> struct IsPayload : std::false_type
{
};
template <class T> struct IsPayload<T, std::void_t<typename T::DsiPayloadTag>> : std::true_type
{
};

} // namespace orv::velmora::hmi::dsi::base

/// A payload member "TYPE NAME" of a structure table row.
#define DSI_PAYLOAD_MEMBER(type, name) type name{};
#define DSI_PAYLOAD_VISIT(type, name) visitor(#name, name);
/// The members of a payload structure and its field visitor, from its table.
#define DSI_PAYLOAD_FIELDS(TABLE)                                                                            \
    using DsiPayloadTag = void;                                                                              \
    TABLE(DSI_PAYLOAD_MEMBER)                                                                                \
    template <class V> void visitFields(V&& visitor)                                                         \
    {                                                                                                        \
        TABLE(DSI_PAYLOAD_VISIT)                                                                             \
    }                                                                                                        \
    template <class V> void visitFields(V&& visitor) const                                                   \
    {                                                                                                        \
        TABLE(DSI_PAYLOAD_VISIT)                                                                             \
    }

namespace orv::communication::event
{
/// A payload structure: its fields in order, each by its own coding.
template <class T> struct FieldCoding<T, std::enable_if_t<orv::velmora::hmi::dsi::base::IsPayload<T>::value>>
{
    static constexpr uint32_t MIN_BYTES = 4;
    static void write(orv::common::ipc::RpcBuffer& buffer, const T& value)
    {
        value.visitFields([&buffer](const char*, const auto& field)
                          { FieldCoding<std::decay_t<decltype(field)>>::write(buffer, field); });
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, T& value)
    {
        value.visitFields([&buffer](const char*, auto& field)
                          { FieldCoding<std::decay_t<decltype(field)>>::read(buffer, field); });
    }
};
} // namespace orv::communication::event

#endif
