#ifndef KARVEX_DEVICES_LOCAL_REMOTESTATUSRECEIVER_H
#define KARVEX_DEVICES_LOCAL_REMOTESTATUSRECEIVER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload::progress
{
class IProgressTracker;
}

namespace orv::velmora::system::swdownload::rpc
{

/**
 * Hands the progress and result events of the agent of the other processor to the progress
 * tracker, as they come, on the event-dispatch thread. It keeps no state: the flash or
 * script call that caused the events returns by its own reply.
 */
class RemoteStatusReceiver : public orv::communication::IComReceive,
                             public orv::communication::IEventSerializer
{
public:
    /// Subscribes at once; client and serializer default to the process's. The tracker is not owned.
    explicit RemoteStatusReceiver(progress::IProgressTracker* pTracker,
                                  orv::communication::ICommunicationClient* pClient = nullptr,
                                  orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~RemoteStatusReceiver() override;
    RemoteStatusReceiver(const RemoteStatusReceiver&) = delete;
    RemoteStatusReceiver& operator=(const RemoteStatusReceiver&) = delete;

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

private:
    orv::common::logging::Logger m_Logger;
    progress::IProgressTracker* const m_pTracker;
    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    const std::vector<uint32_t> m_EventIds;
};

} // namespace orv::velmora::system::swdownload::rpc

#endif
