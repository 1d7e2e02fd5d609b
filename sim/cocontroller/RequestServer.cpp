/*
 * Numbers the requests given to it, runs the caller's execute on each and sends a filled reply as
 * the controller's answer event. Refused and failed requests use up a number too, so the answer
 * count really limits requests handled.
 */
#include "sim/cocontroller/RequestServer.h"

#include "bus/CommunicationClient.h"
#include "devices/cocontroller/api/CoControllerFrames.h"

#include <exception>

namespace orv::sim::cocontroller
{

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_FRONT_CMD;
using orv::communication::event::OrvEventPtr;
using orv::velmora::system::swdownload::device::CoControllerEvent;
using orv::velmora::system::swdownload::device::CoControllerFrames;

RequestServer::RequestServer(orv::communication::CommunicationClient& client, int64_t answerCount,
                             std::string prefix, Report report)
    : m_Client(client), m_AnswerCount(answerCount), m_Prefix(std::move(prefix)), m_Report(std::move(report))
{
}

void RequestServer::serve(const std::vector<uint8_t>& frame, const Execute& execute)
{
    const uint32_t number = ++m_Requests;
    if (m_AnswerCount >= 0 && number > m_AnswerCount)
    {
        // With a count of 3, requests 1 to 3 are executed, 4 is reported and 5 onwards are dropped
        // without a line.
        if (number == m_AnswerCount + 1)
        {
            report("silent from request " + std::to_string(number));
        }
        return;
    }
    std::vector<uint8_t> reply;
    // Whatever execute changed before throwing stays changed; only the answer is withheld.
    try
    {
        if (!execute(frame, number, reply))
        {
            return;
        }
    }
    catch (const std::exception& e)
    {
        report("failed request " + std::to_string(number) + ": " + e.what());
        return;
    }
    OrvEventPtr answer(
        new CoControllerEvent(ORVEVENT_CARCOM_FRONT_FRONT_CMD, CoControllerFrames::frameOf(reply), 0));
    m_Client.send(answer);
}

void RequestServer::report(const std::string& line) const
{
    if (m_Report)
    {
        m_Report(m_Prefix + line);
    }
}

} // namespace orv::sim::cocontroller
