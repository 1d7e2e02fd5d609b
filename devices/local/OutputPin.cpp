/*
 * Lets code drive a pin without knowing what is behind it: a GPIO server, another pin with
 * inverted level, or nothing. Each constructor installs its own constant table, and OutputPin::set
 * passes the object itself to the function found there.
 */
#include "devices/local/OutputPin.h"

#include "bus/gpio/GpioDefinitions.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/RpcBuffer.h"

namespace orv::drivers::generic
{

namespace
{
uint32_t none(OutputPin*)
{
    return 0;
}

void setOnServer(OutputPin* self, uint32_t value)
{
    // The cast holds because the constructor of this type pairs it with s_ServerOperations.
    GpioServerOutputPin* const pPin = static_cast<GpioServerOutputPin*>(self);
    char storage[32];
    orv::common::ipc::RpcBuffer message;
    message.init(storage, sizeof storage);
    message.storeInt(orv::velmora::definitions::gpio::SET);
    message.storeInt(static_cast<int32_t>(pPin->m_Pin));
    message.storeInt(static_cast<int32_t>(value));
    orv::common::ipc::send(pPin->m_pServer, message);
}

void setInverted(OutputPin* self, uint32_t value)
{
    InvertedOutputPin* const pPin = static_cast<InvertedOutputPin*>(self);
    if (pPin->m_pInner != nullptr)
    {
        // With mask 1, set(1) passes 0 on and set(0) passes 1.
        pPin->m_pInner->set(value ^ pPin->m_Mask);
    }
}

void setNothing(OutputPin*, uint32_t) {}

// The tables need no run-time initialisation, so pins with static storage in other files can be
// constructed in any order.
const OutputPinOperations s_ServerOperations = {none, none, setOnServer};
const OutputPinOperations s_InvertedOperations = {none, none, setInverted};
const OutputPinOperations s_NullOperations = {none, none, setNothing};
} // namespace

GpioServerOutputPin::GpioServerOutputPin(orv::common::ipc::Object* pServer, uint32_t pin)
    : OutputPin{&s_ServerOperations}, m_pServer(pServer), m_Pin(pin)
{
}

// Without an inner pin, sets are dropped until a real wrapper is assigned.
InvertedOutputPin::InvertedOutputPin() : InvertedOutputPin(nullptr, 1) {}

InvertedOutputPin::InvertedOutputPin(OutputPin* pInner, uint32_t mask)
    : OutputPin{&s_InvertedOperations}, m_pInner(pInner), m_Mask(mask)
{
}

NullOutputPin::NullOutputPin() : OutputPin{&s_NullOperations} {}

} // namespace orv::drivers::generic
