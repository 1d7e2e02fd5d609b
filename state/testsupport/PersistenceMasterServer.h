#ifndef KARVEX_STATE_TESTSUPPORT_PERSISTENCEMASTERSERVER_H
#define KARVEX_STATE_TESTSUPPORT_PERSISTENCEMASTERSERVER_H

#include "platform/common/ipc/ObjectServer.h"
#include "sim/persmaster/PersMasterService.h"

#include <mutex>
#include <string>

namespace orv::velmora::common::test
{

/// The unit's persistence master in this process: the stand-in master's own handling served
/// under the master's name, over a store file that starts with the given values.
class PersistenceMasterServer
{
public:
    PersistenceMasterServer(const std::string& storePath, const orv::sim::persmaster::Values& values);

private:
    void receive(orv::common::ipc::ObjectServer& server, orv::common::ipc::ObjectServer::Request& request);

    std::mutex m_Mutex; // guards m_Service
    orv::sim::persmaster::PersMasterService m_Service;
    orv::common::ipc::ObjectServer m_Server; // last: its thread calls into the members above
};

} // namespace orv::velmora::common::test

#endif
