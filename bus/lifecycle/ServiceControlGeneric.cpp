#include "bus/lifecycle/ServiceControlGeneric.h"

#include "platform/common/dispatch/TransmissionController.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace orv::system::mcp::client
{

ServiceControlGeneric::ServiceControlGeneric(orv::communication::ICommunicationClient* pClient,
                                             orv::communication::OrvEventSerializer* pSerializer)
    : m_Client(this, pClient, pSerializer)
{
}

ServiceControlGeneric::~ServiceControlGeneric() = default;

void ServiceControlGeneric::start(bool block)
{
    m_Client.start();
    while (block)
    {
        orv::common::dispatch::TransmissionController::waitForTransmission(0xFFFFFFFF);
    }
}

void ServiceControlGeneric::leaveMainLoop()
{
    terminateProcess(0);
}

void terminateProcess(int exitCode)
{
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    ::_exit(exitCode);
}

} // namespace orv::system::mcp::client
