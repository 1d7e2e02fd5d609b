// Feeds random payloads to the event factories of the service clients (log configuration,
// lifecycle requests, vehicle-communication and datapool events) through the serializer,
// and hands what they make to the vehicle-communication and datapool receivers. Nothing
// may crash or read outside the frame; a frame that does not hold its event throws
// InvalidArgumentException.
//
// Input: [selector][payload]; the selector picks the event id put in front of the payload
// (or, past the table, takes the id from the payload itself).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEventReceive.h"
#include "bus/carcom/DatapoolResponse.h"
#include "bus/lifecycle/ServiceControlGeneric.h"
#include "bus/logging/LogConfigHelper.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/LoggingManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace orv::communication;

namespace
{
const uint32_t CARCOM_ID = 0x2901;
const uint32_t DATAPOOL_ANSWER = 0x080E0006;
const uint32_t IDS[] = {0x070A0067, 0x070A0068, 0x14010101, 0x08FF0000 | CARCOM_ID, DATAPOOL_ANSWER};

class CarComSink : public orv::carcom::interface::carcomevents::CarComEventReceive
{
public:
    CarComSink(ICommunicationClient* pClient, OrvEventSerializer* pSerializer)
        : CarComEventReceive(pClient, pSerializer)
    {
    }
    uint32_t m_Sum = 0;

protected:
    void onCarComEvent(uint32_t, uint32_t, uint32_t, uint16_t length, const uint8_t* pData) override
    {
        for (uint16_t i = 0; i < length; ++i)
        {
            m_Sum += pData[i];
        }
    }
};

class DatapoolSink : public orv::carcom::interface::datapool::DatapoolResponse
{
public:
    DatapoolSink(ICommunicationClient* pClient, OrvEventSerializer* pSerializer)
        : DatapoolResponse(pClient, pSerializer)
    {
    }
    // Unsigned: the values come off the wire and may wrap.
    uint32_t m_Sum = 0;

protected:
    void onDatapoolValue(int, uint8_t status, int value) override
    {
        m_Sum += status + static_cast<uint32_t>(value);
    }
};

// The clients, built once: never connected, so nothing is sent anywhere.
struct Clients
{
    Clients()
        : m_Bus(&m_Serializer), m_LogConfig(&m_Bus, &m_Serializer), m_Lifecycle(&m_Bus, &m_Serializer),
          m_CarCom(&m_Bus, &m_Serializer), m_Datapool(&m_Bus, &m_Serializer)
    {
        m_CarCom.registerEvents(&CARCOM_ID, 1);
        m_Datapool.registerEvent(DATAPOOL_ANSWER);
    }

    OrvEventSerializer m_Serializer;
    CommunicationClient m_Bus;
    orv::velmora::logging::common::LogConfigHelper m_LogConfig;
    orv::system::mcp::client::ServiceControlGeneric m_Lifecycle;
    CarComSink m_CarCom;
    DatapoolSink m_Datapool;
};

Clients& clients()
{
    static Clients* s_pClients = []
    {
        // Quiet: the receivers log every event they see.
        orv::common::logging::LoggingManager::get().init(std::map<std::string, std::string>{{"*", "off"}});
        setenv("ORV_MCP_CLIENT_SERVICE_ID", "17", 1);
        setenv("ORV_MCP_CLIENT_SERVICE_ROOT", "256", 1);
        return new Clients;
    }();
    return *s_pClients;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Clients& all = clients();
    if (size < 1)
    {
        return 0;
    }
    orv::common::ipc::RpcBuffer frame;
    if (data[0] < sizeof IDS / sizeof IDS[0])
    {
        frame.storeInt(static_cast<int32_t>(IDS[data[0]]));
    }
    frame.storeBlob(data + 1, static_cast<uint32_t>(size - 1));
    orv::common::ipc::RpcBuffer input;
    input.init(static_cast<const void*>(frame.getData()), frame.getSize());
    try
    {
        event::OrvEventPtr made = all.m_Serializer.deserialize(input);
        if (made && made->getEventId() == DATAPOOL_ANSWER)
        {
            all.m_Datapool.receiveEvent(made);
        }
        else if (made && made->getEventId() == IDS[3])
        {
            all.m_CarCom.receiveEvent(made);
        }
    }
    catch (const orv::common::errors::InvalidArgumentException&)
    {
    }
    return 0;
}
