#ifndef ORV_COMMON_IPC_OBJECT_H
#define ORV_COMMON_IPC_OBJECT_H

#include "platform/common/time/Clock.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orv::common::ipc
{

class Transfer;

/**
 * An IPC object: the channel of a named peer (getNamedObject), a counting semaphore or a
 * timer. Freed with unlinkObject. The exchanges below are the channel's; on other objects
 * they fail (STATUS_FAILED, EINVAL).
 */
class Object
{
public:
    /// Runs on the thread that started the exchange, once it has completed.
    using CompletionHandler = std::function<void(Transfer&)>;

    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    /**
     * Sends the request and waits at most ms (Clock::WAIT_FOREVER: no limit) for the reply,
     * which fills the reply transfer as far as it goes. True exactly when a reply arrived
     * (reply.m_Status == STATUS_DONE); else STATUS_TIMEOUT or STATUS_FAILED with m_Error.
     */
    virtual bool call(Transfer& request, Transfer& reply, uint32_t ms = time::Clock::WAIT_FOREVER);
    /// Sends a message that gets no reply; true when it left (STATUS_SENT).
    virtual bool send(Transfer& message);
    /**
     * Starts the request and returns. The reply transfer completes later on this thread,
     * inside its ipc::wait (which then returns it) or TransmissionController wait (which
     * runs the handler when one is given). False when the request could not leave; the
     * reply transfer then completes with STATUS_FAILED all the same. ipc::cancel drops it.
     */
    virtual bool sendAsync(Transfer& request, Transfer& reply, CompletionHandler handler = {});

    const std::string& getName() const { return m_Name; }

protected:
    explicit Object(std::string name) : m_Name(std::move(name)) {}

private:
    const std::string m_Name;
};

} // namespace orv::common::ipc

#endif
