/*
 * Defines typed messages as thin layers over the bus's template events. An id and a list of
 * payload types select the template event with the matching number of fields, and the common base
 * appends the serial number, so the concrete classes mostly just fix the id and the shape.
 * Construction and cloning both draw from the process-wide SerialNumberGenerator. The serializer's
 * factory needs each concrete event to be default-constructible, which is why the payload
 * arguments have defaults.
 */
#ifndef KARVEX_TRUSTED_EVENTS_TRUSTEDSERVICESEVENTS_H
#define KARVEX_TRUSTED_EVENTS_TRUSTEDSERVICESEVENTS_H

// The request and response events exchanged with the trusted-services process. An even id
// is a request, the next odd id its response. Every event ends with a serial number drawn
// when it is constructed; a clone keeps its source's number.

#include "bus/event/OrvTemplateEvent.h"
#include "trusted/events/SerialNumberGenerator.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orv::velmora::system::trustedservices::events
{

using Bytes = std::vector<uint8_t>;

// The ids run without gaps from 0x07050002 to 0x07050017, eleven pairs. A new pair also needs
// entries in the serializer's id list and factory map; without the latter, a received event of
// that id comes out empty.
constexpr uint32_t OCRN_REQUEST = 0x07050002;
constexpr uint32_t OCRN_RESPONSE = 0x07050003;
constexpr uint32_t VIN_REQUEST = 0x07050004;
constexpr uint32_t VIN_RESPONSE = 0x07050005;
constexpr uint32_t FPRK_REQUEST = 0x07050006;
constexpr uint32_t FPRK_RESPONSE = 0x07050007;
constexpr uint32_t MLPRK_REQUEST = 0x07050008;
constexpr uint32_t MLPRK_RESPONSE = 0x07050009;
constexpr uint32_t OSPRK_REQUEST = 0x0705000a;
constexpr uint32_t OSPRK_RESPONSE = 0x0705000b;
constexpr uint32_t SEC_MEM_ENC_REQUEST = 0x0705000c;
constexpr uint32_t SEC_MEM_ENC_RESPONSE = 0x0705000d;
constexpr uint32_t SEC_MEM_DEC_REQUEST = 0x0705000e;
constexpr uint32_t SEC_MEM_DEC_RESPONSE = 0x0705000f;
constexpr uint32_t ECU_STATE_REQUEST = 0x07050010;
constexpr uint32_t ECU_STATE_RESPONSE = 0x07050011;
constexpr uint32_t TIRMO_REQUEST = 0x07050012;
constexpr uint32_t TIRMO_RESPONSE = 0x07050013;
constexpr uint32_t REMOTE_ACCESS_REQUEST = 0x07050014;
constexpr uint32_t REMOTE_ACCESS_RESPONSE = 0x07050015;
constexpr uint32_t BPRK_REQUEST = 0x07050016;
constexpr uint32_t BPRK_RESPONSE = 0x07050017;

namespace detail
{
// Left undefined, so a field count without a specialisation below fails to compile. The serial
// number takes one of the four places, which leaves a payload at most three fields.
template <class... Ts> struct TemplateEventFor;
template <class A> struct TemplateEventFor<A>
{
    using type = orv::communication::event::OrvTemplateEvent1<A>;
};
template <class A, class B> struct TemplateEventFor<A, B>
{
    using type = orv::communication::event::OrvTemplateEvent2<A, B>;
};
template <class A, class B, class C> struct TemplateEventFor<A, B, C>
{
    using type = orv::communication::event::OrvTemplateEvent3<A, B, C>;
};
template <class A, class B, class C, class D> struct TemplateEventFor<A, B, C, D>
{
    using type = orv::communication::event::OrvTemplateEvent4<A, B, C, D>;
};
} // namespace detail

/**
 * One event of the family: the template event of its payload fields followed by the int
 * serial number. Derived classes add only their constructors and named getters.
 */
template <class Derived, uint32_t ID, class... Payload>
class TrustedServicesEvent : public detail::TemplateEventFor<Payload..., int>::type
{
public:
    using TemplateEvent = typename detail::TemplateEventFor<Payload..., int>::type;
    static constexpr uint32_t EVENT_ID = ID;

    // The serial number is the field after the payload: field 1 of VINRequest, field 4 of
    // SecMemDecRequest. It is the generator's unsigned value as an int, so numbers from 0x80000000
    // up read as negative; 0xFFFFFFFF gives -1.
    int getSerialNumber() const
    {
        // The branches not taken are discarded at compile time, so a template event with few
        // fields need not have the later getters.
        if constexpr (sizeof...(Payload) == 0)
        {
            return this->getData1();
        }
        else if constexpr (sizeof...(Payload) == 1)
        {
            return this->getData2();
        }
        else if constexpr (sizeof...(Payload) == 2)
        {
            return this->getData3();
        }
        else
        {
            return this->getData4();
        }
    }

    /// Draws a number like every construction, then keeps the source's.
    std::unique_ptr<orv::communication::event::OrvEvent> clone() const override
    {
        // The drawn number is thrown away, which leaves a gap: if 100 is next, cloning event 57
        // gives another 57 and the next new event gets 101.
        SerialNumberGenerator::nextSerialNumber();
        // The cast holds only if Derived is the class being defined; naming a different one there
        // would make clone copy the wrong type.
        return std::unique_ptr<orv::communication::event::OrvEvent>(
            new Derived(static_cast<const Derived&>(*this)));
    }

protected:
    // The tag keeps this constructor from standing in for the copy constructor.
    explicit TrustedServicesEvent(std::in_place_t, const Payload&... payload)
        : TemplateEvent(ID, payload..., static_cast<int>(SerialNumberGenerator::nextSerialNumber()))
    {
    }
};

// A request that carries nothing but its serial number.
template <class Derived, uint32_t ID> class PlainRequest : public TrustedServicesEvent<Derived, ID>
{
public:
    PlainRequest() : TrustedServicesEvent<Derived, ID>(std::in_place) {}
};

// A response or request with one byte vector.
template <class Derived, uint32_t ID> class BytesEvent : public TrustedServicesEvent<Derived, ID, Bytes>
{
public:
    explicit BytesEvent(const Bytes& data = Bytes())
        : TrustedServicesEvent<Derived, ID, Bytes>(std::in_place, data)
    {
    }
    const Bytes& getData() const { return this->getData1(); }
};

// A response with one state flag.
template <class Derived, uint32_t ID> class StateEvent : public TrustedServicesEvent<Derived, ID, bool>
{
public:
    // An event fresh from the factory reads false until its fields are deserialized.
    explicit StateEvent(bool state = false) : TrustedServicesEvent<Derived, ID, bool>(std::in_place, state) {}
    bool getState() const { return this->getData1(); }
};

// Secure-memory data with a value.
template <class Derived, uint32_t ID>
class SecMemEvent : public TrustedServicesEvent<Derived, ID, Bytes, uint32_t>
{
public:
    explicit SecMemEvent(const Bytes& data = Bytes(), uint32_t value = 0)
        : TrustedServicesEvent<Derived, ID, Bytes, uint32_t>(std::in_place, data, value)
    {
    }
    const Bytes& getData() const { return this->getData1(); }
    uint32_t getValue() const { return this->getData2(); }
};

// The inherited constructor takes the data; the implicit default constructor goes through the same
// base constructor with an empty vector.
class OCRNRequest : public BytesEvent<OCRNRequest, OCRN_REQUEST>
{
public:
    using BytesEvent::BytesEvent;
};
class OCRNResponse : public BytesEvent<OCRNResponse, OCRN_RESPONSE>
{
public:
    using BytesEvent::BytesEvent;
};
// A class rather than an alias, since the template needs its own name as Derived for clone to
// rebuild the exact type.
class VINRequest : public PlainRequest<VINRequest, VIN_REQUEST>
{
};
class VINResponse : public BytesEvent<VINResponse, VIN_RESPONSE>
{
public:
    using BytesEvent::BytesEvent;
};
class FPRKRequest : public PlainRequest<FPRKRequest, FPRK_REQUEST>
{
};
class FPRKResponse : public BytesEvent<FPRKResponse, FPRK_RESPONSE>
{
public:
    using BytesEvent::BytesEvent;
    // The same bytes as getData; BPRKResponse offers this name too, while MLPRKResponse and
    // OSPRKResponse are read through getData.
    const Bytes& getKey() const { return getData(); }
};
class MLPRKRequest : public PlainRequest<MLPRKRequest, MLPRK_REQUEST>
{
};
class MLPRKResponse : public BytesEvent<MLPRKResponse, MLPRK_RESPONSE>
{
public:
    using BytesEvent::BytesEvent;
};
class OSPRKRequest : public PlainRequest<OSPRKRequest, OSPRK_REQUEST>
{
};
class OSPRKResponse : public BytesEvent<OSPRKResponse, OSPRK_RESPONSE>
{
public:
    using BytesEvent::BytesEvent;
};
class SecMemEncRequest : public SecMemEvent<SecMemEncRequest, SEC_MEM_ENC_REQUEST>
{
public:
    using SecMemEvent::SecMemEvent;
};
class SecMemEncResponse : public SecMemEvent<SecMemEncResponse, SEC_MEM_ENC_RESPONSE>
{
public:
    using SecMemEvent::SecMemEvent;
};
// Derives from the common base directly because the flag makes a third payload field, one more
// than SecMemEvent holds. This fills the four-field template event; another field would need a new
// specialisation.
class SecMemDecRequest
    : public TrustedServicesEvent<SecMemDecRequest, SEC_MEM_DEC_REQUEST, Bytes, uint32_t, uint8_t>
{
public:
    explicit SecMemDecRequest(const Bytes& data = Bytes(), uint32_t value = 0, uint8_t flag = 0)
        : TrustedServicesEvent(std::in_place, data, value, flag)
    {
    }
    // The base is a concrete type here, so getData1 is found without the this-> that the class
    // templates above need.
    const Bytes& getData() const { return getData1(); }
    uint32_t getValue() const { return getData2(); }
    uint8_t getFlag() const { return getData3(); }
};
// Carries no flag, so its serial number is field 3, not field 4 as in the request.
class SecMemDecResponse : public SecMemEvent<SecMemDecResponse, SEC_MEM_DEC_RESPONSE>
{
public:
    using SecMemEvent::SecMemEvent;
};
class ECUStateRequest : public PlainRequest<ECUStateRequest, ECU_STATE_REQUEST>
{
};
class ECUStateResponse : public StateEvent<ECUStateResponse, ECU_STATE_RESPONSE>
{
public:
    using StateEvent::StateEvent;
};
class TIRMORequest : public PlainRequest<TIRMORequest, TIRMO_REQUEST>
{
};
class TIRMOResponse : public BytesEvent<TIRMOResponse, TIRMO_RESPONSE>
{
public:
    using BytesEvent::BytesEvent;
};
class RemoteAccessRequest : public PlainRequest<RemoteAccessRequest, REMOTE_ACCESS_REQUEST>
{
};
class RemoteAccessResponse : public StateEvent<RemoteAccessResponse, REMOTE_ACCESS_RESPONSE>
{
public:
    using StateEvent::StateEvent;
};
class BPRKRequest : public PlainRequest<BPRKRequest, BPRK_REQUEST>
{
};
class BPRKResponse : public BytesEvent<BPRKResponse, BPRK_RESPONSE>
{
public:
    using BytesEvent::BytesEvent;
    const Bytes& getKey() const { return getData(); }
};

} // namespace orv::velmora::system::trustedservices::events

#endif
