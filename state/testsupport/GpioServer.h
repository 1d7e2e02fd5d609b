#ifndef KARVEX_STATE_TESTSUPPORT_GPIOSERVER_H
#define KARVEX_STATE_TESTSUPPORT_GPIOSERVER_H

#include "platform/common/ipc/ObjectServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace orv::velmora::common::test
{

/// The unit's GPIO server in this process: answers each pin read from a table (0 for a pin not
/// in it) and records the pins read.
class GpioServer
{
public:
    explicit GpioServer(const std::map<int32_t, int32_t>& pins);

    std::vector<int32_t> getReads() const;

private:
    void receive(orv::common::ipc::ObjectServer& server, orv::common::ipc::ObjectServer::Request& request);

    const std::map<int32_t, int32_t> m_Pins;
    mutable std::mutex m_Mutex; // guards m_Reads
    std::vector<int32_t> m_Reads;
    orv::common::ipc::ObjectServer m_Server; // last: its thread calls into the members above
};

} // namespace orv::velmora::common::test

#endif
