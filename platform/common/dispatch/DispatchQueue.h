#ifndef ORV_COMMON_DISPATCH_DISPATCHQUEUE_H
#define ORV_COMMON_DISPATCH_DISPATCHQUEUE_H

// Inner workings of the dispatch classes; not for use outside platform/common/dispatch.

#include "platform/common/time/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace orv::common::dispatch
{

class BaseAsyncTransmission;

namespace detail
{

class DispatchQueue;

// Shared by a transmission, its queued completions and the timer service, so that a
// completion can outlive the transmission and find out that it is stale.
// Lock order: a state's mutex may be held while a queue's mutex is taken, never the reverse.
struct TransmissionState
{
    std::mutex m_Mutex;
    std::condition_variable m_CallbackEnded;
    BaseAsyncTransmission* m_pTransmission = nullptr; // null once the object is gone
    uint64_t m_Generation = 0;                        // raised by every arm and disarm
    bool m_Busy = false;
    bool m_HoldsDispatch = false;   // this arm is counted in its queue's armed count
    bool m_DeliveryPending = false; // a timer expiry waits in the owner's queue
    int m_Running = 0;              // callbacks in progress (nested ones on one thread)
    std::thread::id m_CallbackThread;
    std::weak_ptr<DispatchQueue> m_pOwner;
};

struct Completion
{
    std::shared_ptr<TransmissionState> m_pState;
    uint64_t m_Generation;
    int m_Status;
    bool m_EndsBusy;
};

// The completions waiting for one thread. Every thread gets its own on first use.
class DispatchQueue
{
public:
    static const std::shared_ptr<DispatchQueue>& current();

    void post(Completion completion);
    // The thread waits for completions now or will: it is inside waitForTransmission, or
    // something that completes only there is armed on it.
    bool isDispatching();
    void addArmed(int delta);
    // Runs the next valid completion; false when the deadline passed first.
    bool waitAndRun(time::Clock::Deadline deadline, BaseAsyncTransmission*& pRan, int& status);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::deque<Completion> m_Completions; // guarded by m_Mutex
    int m_Armed = 0;                      // guarded by m_Mutex
    int m_WaitDepth = 0;                  // guarded by m_Mutex
};

// Runs a completion's callback on the calling thread unless it is stale; true when a
// callback delivered something. Exceptions of the callback pass through.
bool runCompletion(const Completion& completion, BaseAsyncTransmission*& pRan);

// Ends the state's current arm; the caller holds the state's mutex.
void endArmLocked(TransmissionState& state);

} // namespace detail
} // namespace orv::common::dispatch

#endif
