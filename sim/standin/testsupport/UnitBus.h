#ifndef KARVEX_SIM_STANDIN_TESTSUPPORT_UNITBUS_H
#define KARVEX_SIM_STANDIN_TESTSUPPORT_UNITBUS_H

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"

#include <string>

namespace orv::sim::standin::test
{

/**
 * The bus of a test of a stand-in program: the stand-in bus manager in this process, its TCP
 * front end on a free port (m_Url, for the program's command line) and the unit's client,
 * connected to it as "ZURU".
 */
class UnitBus
{
public:
    UnitBus();

    orv::sim::busmgr::BusManager m_Manager;
    orv::sim::busmgr::TcpFrontEnd m_FrontEnd;
    std::string m_Url;
    orv::communication::OrvEventSerializer m_Serializer;
    orv::communication::CommunicationClient m_Unit;
};

} // namespace orv::sim::standin::test

#endif
