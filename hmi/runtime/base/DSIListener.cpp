/*
 * Sends a provider's outgoing event through the event-bus client, which is fetched anew for each
 * send, and turns a missing client into a NullPointerException before sendEvent logs or sends
 * anything.
 */
#include "hmi/runtime/base/DSIListener.h"

#include "bus/ICommunicationClient.h"
#include "platform/common/errors/NullPointerException.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::base
{

const std::string DSIListener::NPE_MESSAGE = "orv::communication::ICommunicationClient * is NULL!";

DSIListener::DSIListener(int instance) : m_Instance(instance), m_EventId(0) {}

void DSIListener::throwNullPointer(const std::string& message)
{
    throw orv::common::errors::NullPointerException(message);
}

void DSIListener::sendEvent(const orv::common::logging::Logger& logger, const char* pName, int methodId,
                            orv::communication::event::OrvEventPtr event) const
{
    orv::communication::ICommunicationClient* pClient =
        orv::communication::ICommunicationClient::getInstance();
    if (pClient == nullptr)
    {
        // throwNullPointer is declared noreturn, so the lines below run only with a client.
        throwNullPointer(NPE_MESSAGE);
    }
    // The stream goes back to decimal after the event id, so the method id reads as in the tables.
    logger << 1 << pName << "(), Event: 0x" << std::hex << m_EventId << " Method: " << std::dec << methodId;
    pClient->send(event);
}

} // namespace orv::velmora::hmi::dsi::base
