#ifndef KARVEX_SIM_TESTER_DIAGNOSISTESTER_H
#define KARVEX_SIM_TESTER_DIAGNOSISTESTER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "diagnosis/api/DiagnosisEvents.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::communication
{
class CommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::sim::tester
{

/**
 * The vehicle diagnosis tester as the download service meets it on the bus: it sends the
 * tester's routines and requests and records every answer and notification of the service,
 * in arrival order, each also as one line of text (DiagnosisTester::describe). Subscribes on
 * construction; the owner makes sure the manager routes its ids (waitForBusRoute) before
 * the first request.
 */
class DiagnosisTester : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    struct Received
    {
        uint32_t id;
        std::string line;
        std::shared_ptr<const orv::communication::event::OrvEvent> event;
    };

    /// How far the answers received so far answer a request (outcomeOf).
    enum class Outcome
    {
        NONE,     ///< no answer yet
        RUNNING,  ///< only "start running" (5): the final answer of a start is still to come
        ANSWERED, ///< answered, and not refused
        REFUSED   ///< a routine answered 3: the service refused the request or it failed
    };

    /// onLine (may be empty) is told each line as it arrives, with its meaning beside it
    /// (printed), on the client's dispatch thread.
    DiagnosisTester(orv::communication::CommunicationClient& client,
                    orv::communication::OrvEventSerializer& serializer,
                    std::function<void(const std::string&)> onLine = nullptr);
    ~DiagnosisTester() override;
    DiagnosisTester(const DiagnosisTester&) = delete;
    DiagnosisTester& operator=(const DiagnosisTester&) = delete;

    // Requests; each returns the bus client's send result.
    bool chooseMedium(int32_t code);
    /// The name padded with blanks to 21 bytes.
    bool start(const std::string& releaseName);
    bool
    start(const orv::carcom::diagnosis::interfaces::routines::structs::T_RoutineControl_ZURU_Start& start);
    bool showBackDocumentation();
    bool confirm();
    bool sendCoding(const orv::carcom::diagnosis::interfaces::general::C_CodingInformation& coding);
    /// One of the payload-less read-out requests (train names, download status, medium
    /// status, device list).
    bool request(uint32_t id);
    bool writeEeprom(uint16_t address, const std::vector<uint8_t>& data);
    bool readEeprom(uint16_t address, uint16_t length);
    bool
    writeAdaption(const orv::carcom::diagnosis::interfaces::zuru::C_DiagRequest_AdaptionDataZuru& values);
    bool readAdaption(uint8_t mask);
    /// Any event, for tests of malformed requests.
    bool send(orv::communication::event::OrvEventPtr event);

    std::vector<Received> received() const;
    std::vector<std::string> lines() const;
    /// Holds the lines told to onLine until the lock returned goes: one that arrives meanwhile
    /// is told after, so what the holder says first comes before it.
    std::unique_lock<std::mutex> holdLines();
    /// The received events of one id, waiting (real time, bounded) until there are count.
    std::vector<Received> waitFor(uint32_t id, size_t count = 1,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void clear();

    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;

    /// "NAME VALUES" of an answer or notification of the service.
    static std::string describe(const orv::communication::event::OrvEvent& event);
    /// What the codes of an answer mean, from the tables the service sends them by ("medium
    /// refused", "finished with success", ...); empty when the event carries no such code.
    static std::string meaningOf(const orv::communication::event::OrvEvent& event);
    /// The line a person reads: describe, then the meaning in brackets when there is one
    /// ("start-answer 3 (start refused or failed)").
    static std::string printed(const orv::communication::event::OrvEvent& event);
    /// How the events received answer a request whose answer has the id answerId: the first
    /// answer of that id decides, for a start the first one other than 5.
    static Outcome outcomeOf(uint32_t answerId, const std::vector<Received>& received);

private:
    orv::communication::CommunicationClient& m_Client;
    orv::communication::OrvEventSerializer& m_Serializer;
    const std::function<void(const std::string&)> m_OnLine;
    std::mutex m_LineMutex;     // held while a line is told to m_OnLine, and by holdLines()
    mutable std::mutex m_Mutex; // guards m_Received
    mutable std::condition_variable m_Arrived;
    std::vector<Received> m_Received;
};

} // namespace orv::sim::tester

#endif
