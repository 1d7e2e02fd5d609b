#ifndef ORV_COMMUNICATION_CLIENT_IRECEIVECALLBACK_H
#define ORV_COMMUNICATION_CLIENT_IRECEIVECALLBACK_H

#include <cstdint>

namespace orv::communication::client
{

/// What a connection calls, on its receive thread. receive gets one frame's payload,
/// valid for the duration of the call. Never deleted through this interface.
class IReceiveCallback
{
public:
    virtual void receive(const char* pData, uint32_t size) = 0;
    virtual void disconnected() = 0;

protected:
    ~IReceiveCallback() = default;
};

} // namespace orv::communication::client

#endif
