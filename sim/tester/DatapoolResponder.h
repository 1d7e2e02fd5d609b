#ifndef KARVEX_SIM_TESTER_DATAPOOLRESPONDER_H
#define KARVEX_SIM_TESTER_DATAPOOLRESPONDER_H

#include "bus/carcom/CarComEvents.h"
#include "sim/standin/EventIdReceiver.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace orv::sim::tester
{

/**
 * The vehicle data pool as the download service meets it: answers each value request
 * (0x080e0005) with the value it holds for the id (0x080e0006: id, 0, status, the value as
 * one int), and sends a value again on its own when setValue changes it. Ids it holds no
 * value for are not answered.
 */
class DatapoolResponder
{
public:
    static constexpr uint32_t REQUEST_EVENT = 0x080e0005;
    static constexpr uint32_t RESPONSE_EVENT = 0x080e0006;
    static constexpr uint8_t STATUS_VALID = 4;

    /// onLine (may be empty) is told one line per request and per value sent.
    DatapoolResponder(orv::communication::CommunicationClient& client,
                      orv::communication::OrvEventSerializer& serializer,
                      std::function<void(const std::string&)> onLine = nullptr);

    /// Holds the value and sends it at once.
    void setValue(int datapoolId, int value, uint8_t status = STATUS_VALID);
    /// Holds the value without sending it; the next request gets it.
    void holdValue(int datapoolId, int value, uint8_t status = STATUS_VALID);
    /// Requests seen for the id so far.
    int requestCount(int datapoolId) const;

private:
    struct Value
    {
        int value;
        uint8_t status;
    };

    void onRequest(const orv::carcom::interface::DatapoolEvent& request);
    void sendValue(int datapoolId, const Value& value);

    orv::communication::CommunicationClient& m_Client;
    const std::function<void(const std::string&)> m_OnLine;
    mutable std::mutex m_Mutex; // guards m_Values and m_Requests
    std::map<int, Value> m_Values;
    std::map<int, int> m_Requests;
    // Last member: it unsubscribes before anything it uses is gone.
    orv::sim::standin::EventIdReceiver<orv::carcom::interface::DatapoolEvent> m_Receiver;
};

} // namespace orv::sim::tester

#endif
