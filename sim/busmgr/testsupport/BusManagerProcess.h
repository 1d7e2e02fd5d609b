#ifndef ORV_SIM_BUSMGR_TESTSUPPORT_BUSMANAGERPROCESS_H
#define ORV_SIM_BUSMGR_TESTSUPPORT_BUSMANAGERPROCESS_H

#include "platform/testsupport/ChildProgram.h"

#include <cstdint>
#include <string>

namespace orv::sim::busmgr::testsupport
{

/**
 * The stand-in event-bus manager as a child process of a test, ready for clients when the
 * constructor returns. It serves its QNX name in the channel directory of the test's
 * ORV_IPC_DIR (use a ScopedChannelDirectory) and TCP on a free loopback port, so tests
 * running at once never meet:
 *
 *     orv::qnx::testsupport::ScopedChannelDirectory names;
 *     BusManagerProcess manager;
 *     CommunicationClient client(&serializer);
 *     client.connect("TEST", manager.getQnxUrl().c_str(), false);   // or getTcpUrl()
 */
class BusManagerProcess
{
public:
    /// Starts it; pingMs is its ping period. Throws std::runtime_error when it fails.
    explicit BusManagerProcess(uint32_t pingMs = 1000);

    uint16_t getPort() const { return m_Port; }
    /// "tcp://127.0.0.1:PORT"
    std::string getTcpUrl() const;
    /// "qnx://local/orv.communication.commgr"
    std::string getQnxUrl() const;
    orv::test::ChildProgram& getProgram() { return m_Program; }

private:
    orv::test::ChildProgram m_Program;
    uint16_t m_Port;
};

} // namespace orv::sim::busmgr::testsupport

#endif
