#ifndef KARVEX_DEVICES_LOCAL_OUTPUTPIN_H
#define KARVEX_DEVICES_LOCAL_OUTPUTPIN_H

#include <cstdint>

namespace orv::common::ipc
{
class Object;
}

namespace orv::drivers::generic
{

struct OutputPin;

/// Operations of an output pin; only set is called.
struct OutputPinOperations
{
    uint32_t (*reserved0)(OutputPin* self);
    uint32_t (*reserved1)(OutputPin* self);
    void (*set)(OutputPin* self, uint32_t value);
};

/// An output pin driven through its operations table.
struct OutputPin
{
    const OutputPinOperations* ops;

    void set(uint32_t value) { ops->set(this, value); }
};

/// A pin of a GPIO server: each set is one one-way message {1, pin, value}.
struct GpioServerOutputPin : OutputPin
{
    /// The server's object stays the caller's.
    GpioServerOutputPin(orv::common::ipc::Object* pServer, uint32_t pin);

    orv::common::ipc::Object* m_pServer;
    uint32_t m_Pin;
};

/// Sets its inner pin to the value XOR the mask: an active-low input driven by level.
struct InvertedOutputPin : OutputPin
{
    InvertedOutputPin();
    InvertedOutputPin(OutputPin* pInner, uint32_t mask);

    OutputPin* m_pInner;
    uint32_t m_Mask;
};

/// A pin whose sets do nothing.
struct NullOutputPin : OutputPin
{
    NullOutputPin();
};

} // namespace orv::drivers::generic

#endif
