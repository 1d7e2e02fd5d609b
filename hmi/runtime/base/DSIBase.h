#ifndef ORV_VELMORA_HMI_DSI_BASE_DSIBASE_H
#define ORV_VELMORA_HMI_DSI_BASE_DSIBASE_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace orv::velmora::hmi::dsi::base
{

/**
 * What every request receiver (proxy) of an HMI interface shares: the request ids it
 * decodes and subscribed, and the method ids of requests between their decoding and their
 * delivery, per HMI instance.
 */
class DSIBase : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    explicit DSIBase(uint32_t requestBase);
    ~DSIBase() override;
    DSIBase(const DSIBase&) = delete;
    DSIBase& operator=(const DSIBase&) = delete;

    /// Registers the instance's request id with the event serializer and subscribes it at
    /// the event-bus client; false when the id was registered before.
    bool registerInstance(int instance);
    /// Nothing to do: request ids stay subscribed for the life of the process.
    void deregisterMe();
    /// False when the id is listed already.
    bool addRequestId(uint32_t id);
    void pushMethodId(int methodId, int instance);
    /// The oldest pending method id of the instance, -1 when there is none.
    int popMethodId(int instance);

    /// Sends the exception response (hash, 0xFFF, code, text, failed id) to the instance.
    static void sendExceptionResponse(uint32_t listenerBase, int hash, int instance, int code,
                                      const std::string& text, int failedId);
    /// The one process-wide mutex the proxies' getInstance take.
    static orv::common::system::Mutex& globalMutex();

    uint32_t getRequestBase() const { return m_RequestBase; }

protected:
    const uint32_t m_RequestBase;

private:
    std::vector<uint32_t> m_RequestIds;              // guarded by m_IdMutex; only grows
    std::map<int, std::deque<int>> m_PendingMethods; // guarded by m_PendingMutex
    orv::common::system::Mutex m_PendingMutex;
    orv::common::system::Mutex m_IdMutex;

protected:
    orv::common::logging::Logger m_BaseLogger;
};

} // namespace orv::velmora::hmi::dsi::base

#endif
