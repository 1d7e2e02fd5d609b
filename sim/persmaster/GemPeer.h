#ifndef SIM_PERSMASTER_GEMPEER_H
#define SIM_PERSMASTER_GEMPEER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::sim::persmaster
{

/**
 * The engineering menu's end of a service's value requests: sends a read or write request
 * to the service's block of ids (base + 3, base + 4) and waits for the answer on the fixed
 * answer ids. One request at a time.
 */
class GemPeer : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    /// Registers and subscribes the answer ids.
    GemPeer(orv::communication::ICommunicationClient& client,
            orv::communication::OrvEventSerializer& serializer);
    ~GemPeer() override;
    GemPeer(const GemPeer&) = delete;
    GemPeer& operator=(const GemPeer&) = delete;

    /// The answer as a line, e.g. "read answer: ns=0x1c100e7 key=34 status=0 value=hex:01000000";
    /// false when none came within realTimeoutMs.
    bool read(uint32_t baseId, uint32_t nameSpace, uint32_t key, uint32_t realTimeoutMs, std::string& answer);
    /// "write answer: ns=0x1c100e7 key=34 status=0"
    bool write(uint32_t baseId, uint32_t nameSpace, uint32_t key, const std::vector<uint8_t>& value,
               uint32_t realTimeoutMs, std::string& answer);

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

private:
    bool ask(orv::communication::event::OrvEvent& request, uint32_t answerId, uint32_t nameSpace,
             uint32_t key, uint32_t realTimeoutMs, std::string& answer);

    orv::communication::ICommunicationClient& m_Client;
    orv::communication::OrvEventSerializer& m_Serializer;
    std::mutex m_Mutex; // guards the fields below
    std::condition_variable m_Answered;
    uint32_t m_AnswerId = 0;
    uint32_t m_Namespace = 0;
    uint32_t m_Key = 0;
    bool m_HasAnswer = false;
    std::string m_Answer;
};

} // namespace orv::sim::persmaster

#endif
