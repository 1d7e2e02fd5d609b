#ifndef KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMOBSERVER_H
#define KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMOBSERVER_H

#include "devices/can/extcan/ExtCanStm.h"

namespace orv::velmora::system::swdownload::device::stm::extcan
{

/// Where the frame handlers and the device hand events to the extended-CAN machine: its
/// queue, which only the queue's own lock guards, so nobody waits for the machine.
class ExtCanStmObserver
{
public:
    /// pQueue: not owned.
    explicit ExtCanStmObserver(ExtCanStm::Queue* pQueue) : m_pQueue(pQueue) {}
    virtual ~ExtCanStmObserver() = default;

    /// The queue takes the parameter (may be null).
    void pushEvent(int event, orv::common::stm::IEventParameter* pParameter);

private:
    ExtCanStm::Queue* const m_pQueue;
};

} // namespace orv::velmora::system::swdownload::device::stm::extcan

#endif
