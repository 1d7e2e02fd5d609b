#ifndef ORV_COMMON_DISPATCH_BASEASYNCTRANSMISSION_H
#define ORV_COMMON_DISPATCH_BASEASYNCTRANSMISSION_H

#include <cstdint>
#include <memory>

namespace orv::common::dispatch
{

class BaseAsyncTransmission;

namespace detail
{
struct TransmissionState;
struct Completion;
bool runCompletion(const Completion& completion, BaseAsyncTransmission*& pRan);
} // namespace detail

/**
 * Something asynchronous whose completion runs a callback on the thread that armed it,
 * inside that thread's TransmissionController::waitForTransmission: a timer, a semaphore
 * event, an IPC receive or send.
 *
 * A subclass arms it (arm), lets any thread report the completion of that arm
 * (complete), and handles the completion in onTransmission on the arming thread.
 * disarm guarantees that no callback of the transmission runs after it returns, also
 * when one is running on another thread at that moment (it waits for that one to end;
 * called from within the callback itself it does not wait). A subclass calls disarm in
 * its own destructor, before its members go. A callback must not wait for a thread that
 * is disarming its transmission.
 */
class BaseAsyncTransmission
{
public:
    virtual ~BaseAsyncTransmission();
    BaseAsyncTransmission(const BaseAsyncTransmission&) = delete;
    BaseAsyncTransmission& operator=(const BaseAsyncTransmission&) = delete;

    /// Armed and its completion not yet handled.
    bool isBusy() const;
    /// Ends the current arm; nothing of it runs after this returns.
    virtual void cancel();

protected:
    BaseAsyncTransmission();

    /**
     * Arms the transmission on the calling thread and returns the arm's generation.
     * holdsDispatch: while armed, the thread counts as a dispatching thread (it will wait
     * in waitForTransmission for this completion); timers pass false.
     */
    uint64_t arm(bool holdsDispatch);
    /**
     * Reports a completion of the given arm (any thread). It runs on the arming thread
     * in its next wait; endsBusy ends the arm when it runs. False when the arm is no
     * longer current or its thread has ended.
     */
    bool complete(uint64_t generation, int status, bool endsBusy);
    void disarm();

    /// The completion's callback, on the arming thread. False when it turned out to have
    /// nothing to deliver (the wait then goes on). The object may delete itself inside.
    virtual bool onTransmission(int status) = 0;

    const std::shared_ptr<detail::TransmissionState>& getState() const { return m_pState; }

private:
    friend bool detail::runCompletion(const detail::Completion& completion, BaseAsyncTransmission*& pRan);

    std::shared_ptr<detail::TransmissionState> m_pState;
};

} // namespace orv::common::dispatch

#endif
