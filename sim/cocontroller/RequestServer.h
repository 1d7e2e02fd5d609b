#ifndef KARVEX_SIM_COCONTROLLER_REQUESTSERVER_H
#define KARVEX_SIM_COCONTROLLER_REQUESTSERVER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::communication
{
class CommunicationClient;
}

namespace orv::sim::cocontroller
{

/**
 * How the front and the proximity controller stand-ins take the requests meant for them: each
 * is numbered from 1; after answerCount answers (negative: never) the controller falls silent,
 * which is reported once; otherwise the reply of execute goes back as the controller's answer
 * event. A request execute refuses (false) or fails on (an exception, reported) is left
 * unanswered. Dispatch thread only.
 */
class RequestServer
{
public:
    /// The reply to the request of that number, or false to leave it unanswered.
    using Execute =
        std::function<bool(const std::vector<uint8_t>& frame, uint32_t number, std::vector<uint8_t>& reply)>;
    using Report = std::function<void(const std::string&)>;

    /// prefix: put before the report lines ("prox " or nothing); report may be empty.
    RequestServer(orv::communication::CommunicationClient& client, int64_t answerCount, std::string prefix,
                  Report report);

    void serve(const std::vector<uint8_t>& frame, const Execute& execute);

private:
    void report(const std::string& line) const;

    orv::communication::CommunicationClient& m_Client;
    const int64_t m_AnswerCount;
    const std::string m_Prefix;
    const Report m_Report;
    uint32_t m_Requests = 0;
};

} // namespace orv::sim::cocontroller

#endif
