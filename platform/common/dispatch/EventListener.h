#ifndef ORV_COMMON_DISPATCH_EVENTLISTENER_H
#define ORV_COMMON_DISPATCH_EVENTLISTENER_H

namespace orv::common::dispatch
{

/// Receives the objects a receiver delivers (T is usually an owning pointer); the object
/// stays the caller's. The result is the listener's own status, 0 for success.
template <class T> class EventListener
{
public:
    virtual ~EventListener() = default;
    virtual int onMessage(T& message) = 0;
};

} // namespace orv::common::dispatch

#endif
