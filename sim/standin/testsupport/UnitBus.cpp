/*
 * Starts the front end first, because the URL needs its port, then connects the client.
 */
#include "sim/standin/testsupport/UnitBus.h"

namespace orv::sim::standin::test
{

UnitBus::UnitBus() : m_FrontEnd(m_Manager, 0), m_Unit(&m_Serializer)
{
    m_FrontEnd.start();
    m_Url = "tcp://127.0.0.1:" + std::to_string(m_FrontEnd.getPort());
    m_Unit.connect("ZURU", m_Url.c_str(), false);
}

} // namespace orv::sim::standin::test
