#ifndef ORV_COMMON_DISPATCH_IEVENTSEMAPHORE_H
#define ORV_COMMON_DISPATCH_IEVENTSEMAPHORE_H

namespace orv::common::dispatch
{

/// Told of every release of a semaphore, on the releasing thread.
class ISemaphoreReleaseListener
{
public:
    virtual void onSemaphoreRelease() = 0;

protected:
    ~ISemaphoreReleaseListener() = default;
};

/**
 * What a SemaphoreEvent needs of the semaphore it follows (the IPC counting semaphore
 * provides it): taking one release without waiting, and one listener told of each
 * release. Once setReleaseListener has returned, the listener it replaced is never
 * called again.
 */
class IEventSemaphore
{
public:
    virtual ~IEventSemaphore() = default;
    virtual bool tryTake() = 0;
    virtual void setReleaseListener(ISemaphoreReleaseListener* pListener) = 0;
};

} // namespace orv::common::dispatch

#endif
