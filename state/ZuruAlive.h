#ifndef KARVEX_STATE_ZURUALIVE_H
#define KARVEX_STATE_ZURUALIVE_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload::utils
{

/**
 * Answers the vehicle's question whether the updater is alive, but only while the service
 * shows a sign of life: progress since the last answer, a wait for the user, or a deadline
 * a long step has pushed ahead. Without one the question stays unanswered.
 *
 * The signs of life are process-wide, set by the class operations from any thread. Time is
 * the clock service's monotonic timeline in whole seconds: a change of the wall clock must
 * neither expire a deadline nor stretch one.
 */
class ZuruAlive : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    static constexpr uint32_t EVENT_IS_ALIVE = 0x08102605;
    static constexpr uint32_t EVENT_ALIVE = 0x08102606;

    /// Registers and subscribes on the process's serializer and bus client.
    ZuruAlive();
    ZuruAlive(orv::communication::ICommunicationClient* pComClient,
              orv::communication::OrvEventSerializer* pSerializer);
    ~ZuruAlive() override;
    ZuruAlive(const ZuruAlive&) = delete;
    ZuruAlive& operator=(const ZuruAlive&) = delete;

    /// Progress was reported.
    static void setAlive();
    /// The user has answered: progress, and no longer waiting.
    static void resume();
    /// The service waits for the user.
    static void suspend();
    /// Counts as alive for at least seconds from now; never shortens a later deadline.
    static void extendDeadline(uint32_t seconds);

    // On the bus client's dispatch thread.
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

private:
    static uint32_t nowSeconds();

    orv::communication::ICommunicationClient* const m_pComClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::logging::Logger m_Logger;
    const std::vector<uint32_t> m_EventIds;

    static std::mutex s_Mutex;     // guards the three fields below
    static bool s_Alive;           // progress since the last answered question
    static bool s_Suspended;       // waiting for the user
    static uint32_t s_MaxDeadline; // seconds on the monotonic timeline
};

/// True for a non-empty text of decimal digits only.
bool isNumeric(const std::string& text);

} // namespace orv::velmora::system::swdownload::utils

#endif
