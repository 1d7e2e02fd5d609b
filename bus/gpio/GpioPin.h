#ifndef ORV_VELMORA_GPIO_GPIOPIN_H
#define ORV_VELMORA_GPIO_GPIOPIN_H

#include "platform/common/logging/Logger.h"

#include <cstdint>

namespace orv::common::ipc
{
class Object;
}

namespace orv::velmora::gpio
{

/**
 * One pin of a GPIO server's named object. A read sends the command 0 and the pin as two
 * ints and takes the first int of the reply; it blocks until the server answers.
 */
class GpioPin
{
public:
    /// The server's object is the caller's (not owned); null makes every read fail.
    GpioPin(orv::common::ipc::Object* pServer, uint32_t pin);

    /// The pin's value; 0, with a log line, when the call fails or the reply holds no int.
    int read();

private:
    orv::common::ipc::Object* const m_pServer;
    const uint32_t m_Pin;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::gpio

#endif
