#ifndef KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMWORKERTHREAD_H
#define KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMWORKERTHREAD_H

#include "devices/can/extcan/ExtCanStm.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Thread.h"

#include <atomic>

namespace orv::velmora::system::swdownload::device::stm::extcan
{

/**
 * The one thread that drives the extended-CAN machine: it fires the queued events one after
 * another. The device's restart of the machine travels through the same queue, so the machine
 * is never reset while an event runs; the state the machine rests in after each event is
 * published for other threads.
 */
class ExtCanStmWorkerThread : public orv::common::system::Thread
{
public:
    static constexpr const char* NAME = "orv.velmora.system.swdownload.device.stm.extcan.worker";
    /// Ends the thread; never reaches the machine.
    static constexpr int STOP_EVENT = -1;
    /// Resets and starts the machine.
    static constexpr int RESTART_EVENT = -2;

    /// Neither is owned; the machine has been started (or is restarted through the queue).
    ExtCanStmWorkerThread(ExtCanStm* pStm, ExtCanStm::Queue* pQueue);
    /// Stops and joins.
    ~ExtCanStmWorkerThread() override;

    void run() override;
    /// Queues the end of the thread behind the events queued so far.
    void stop();
    /// The machine's state after the last event fired.
    orv::common::stm::StateId getCurrentState() const { return m_CurrentState.load(); }

private:
    ExtCanStm* const m_pStm;
    ExtCanStm::Queue* const m_pQueue;
    orv::common::logging::Logger m_Logger;
    std::atomic<orv::common::stm::StateId> m_CurrentState;
};

} // namespace orv::velmora::system::swdownload::device::stm::extcan

#endif
