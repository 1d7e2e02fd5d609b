#ifndef ORV_COMMUNICATION_ICOMRECEIVE_H
#define ORV_COMMUNICATION_ICOMRECEIVE_H

#include "bus/event/OrvEvent.h"

namespace orv::communication
{

/// The receiver of bus events. The event is the receiver's; whatever it leaves in the
/// holder is destroyed by the caller when the call returns.
class IComReceive
{
public:
    virtual ~IComReceive() = default;
    virtual void receiveEvent(event::OrvEventPtr& event) = 0;
};

} // namespace orv::communication

#endif
