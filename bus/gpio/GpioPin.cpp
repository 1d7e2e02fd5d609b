/*
 * Performs a pin read as one request and one reply over IPC, with the request encoded in a stack
 * buffer and both failure paths ending in a logged 0.
 */
#include "bus/gpio/GpioPin.h"

#include "bus/gpio/GpioDefinitions.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/RpcBuffer.h"

namespace orv::velmora::gpio
{

using orv::common::ipc::RpcBuffer;

GpioPin::GpioPin(orv::common::ipc::Object* pServer, uint32_t pin)
    : m_pServer(pServer), m_Pin(pin), m_Logger("orv.velmora.gpio")
{
}

int GpioPin::read()
{
    // The request's two 4-byte ints take 8 of these 32 bytes.
    char storage[32];
    RpcBuffer request;
    request.init(storage, sizeof storage);
    request.storeInt(orv::velmora::definitions::gpio::READ);
    request.storeInt(static_cast<int32_t>(m_Pin));
    RpcBuffer reply;
    if (m_pServer == nullptr || !orv::common::ipc::call(m_pServer, request, reply))
    {
        m_Logger << 5 << "GpioPin::read(): no answer from the GPIO server for pin " << m_Pin;
        // The caller cannot tell this 0 from a real level of 0; the log line is the only
        // difference.
        return 0;
    }
    if (reply.getRemainingReadSize() < 4)
    {
        m_Logger << 5 << "GpioPin::read(): answer of " << reply.getRemainingReadSize() << " bytes for pin "
                 << m_Pin;
        return 0;
    }
    return reply.getInt();
}

} // namespace orv::velmora::gpio
