#include "bus/lifecycle/ServiceControlGeneric.h"

#include "bus/CommunicationClient.h"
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
    // Log frames still queued for the log server, the lines about this very end among them,
    // leave first; a bus that does not take them holds the end up no longer than this.
    orv::communication::CommunicationClient::drainInstance(TERMINATE_DRAIN_MS);
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    ::_exit(exitCode);
}

} // namespace orv::system::mcp::client
