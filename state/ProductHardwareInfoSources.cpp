#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/gpio/GpioDefinitions.h"
#include "bus/gpio/GpioPin.h"
#include "bus/persistence/client/PersClient.h"
#include "platform/common/ipc/Ipc.h"
#include "state/HardwareInfoSources.h"
#include "state/IGpioPins.h"
#include "state/IPersistenceClient.h"
#include "state/IPersistenceConnector.h"

#include <memory>
#include <mutex>

namespace orv::velmora::common
{

namespace
{

// The unit's GPIO server, looked up anew for each reading of the board. A reading holds the
// adapter from connect to disconnect, so boards read on several threads take turns.
class UnitGpioPins : public IGpioPins
{
public:
    bool connect() override
    {
        m_Mutex.lock();
        m_pServer = orv::common::ipc::getNamedObject(definitions::j5::GPIO_SERVER);
        if (m_pServer == nullptr)
        {
            m_Mutex.unlock();
            return false;
        }
        return true;
    }
    int32_t read(uint32_t pin) override { return gpio::GpioPin(m_pServer, pin).read(); }
    void disconnect() override
    {
        orv::common::ipc::unlinkObject(m_pServer);
        m_pServer = nullptr;
        m_Mutex.unlock();
    }

private:
    std::mutex m_Mutex;
    orv::common::ipc::Object* m_pServer = nullptr; // guarded by m_Mutex
};

// The unit's persistence master, through a client of its own for each read, started when the
// session opens and stopped when it is dropped.
class UnitPersistenceConnector : public IPersistenceConnector
{
public:
    std::unique_ptr<IPersistenceSession> open(uint32_t clientId) override
    {
        auto pClient = std::make_shared<persistence::client::PersClient>(
            clientId, orv::communication::ICommunicationClient::getInstance(),
            orv::communication::OrvEventSerializer::getInstance());
        auto pSession = std::make_unique<
            orv::velmora::system::swdownload::PersistenceClientAdapter<persistence::client::PersClient>>(
            pClient);
        pSession->init();
        return pSession;
    }
};

} // namespace

HardwareInfoSources getProductHardwareInfoSources()
{
    static UnitGpioPins gpio;
    static UnitPersistenceConnector persistence;
    return HardwareInfoSources{&gpio, &persistence};
}

} // namespace orv::velmora::common
