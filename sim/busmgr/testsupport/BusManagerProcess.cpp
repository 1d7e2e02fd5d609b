/*
 * Starts the manager program on a port of the system's choosing and learns that port from the
 * program's first output line.
 */
#include "sim/busmgr/testsupport/BusManagerProcess.h"

#include "bus/client/BusWire.h"

#include <cstdlib>
#include <stdexcept>

namespace orv::sim::busmgr::testsupport
{

namespace
{
const char* const READY = "karvex-busmgr ready: ";
}

BusManagerProcess::BusManagerProcess(uint32_t pingMs)
    : m_Program(orv::test::ChildProgram::builtProgram("sim/busmgr/karvex-busmgr"),
                {"--port", "0", "--ping-ms", std::to_string(pingMs)}),
      m_Port(0)
{
    std::string line;
    if (!m_Program.readLine(line) || line.compare(0, std::string(READY).size(), READY) != 0)
    {
        throw std::runtime_error("karvex-busmgr did not start: '" + line + "'");
    }
    // The search cannot fail, because the prefix checked above contains a colon. The last colon is
    // the one before the port, whatever address precedes it.
    const size_t colon = line.rfind(':');
    m_Port = static_cast<uint16_t>(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
}

std::string BusManagerProcess::getTcpUrl() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_Port);
}

std::string BusManagerProcess::getQnxUrl() const
{
    return orv::communication::client::BusWire::DEFAULT_URL;
}

} // namespace orv::sim::busmgr::testsupport
