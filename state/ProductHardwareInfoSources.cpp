#include "bus/gpio/GpioDefinitions.h"
#include "bus/gpio/GpioPin.h"
#include "bus/persistence/common/PersMessage.h"
#include "platform/common/ipc/Ipc.h"
#include "state/HardwareInfoSources.h"
#include "state/IGpioPins.h"
#include "state/IPersistenceConnector.h"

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

// Adapter point of the persistence master. Without a persistence client in the process every
// request ends as one that got no reply in time, which the readers answer with their defaults.
class UnitPersistenceSession : public IPersistenceSession
{
public:
    std::vector<bool> syncConfigure(const std::vector<persistence::common::PersistenceKeyConfig>& items,
                                    int32_t) override
    {
        return std::vector<bool>(items.size(), false);
    }
    int32_t syncLoad(uint32_t, uint32_t, orv::common::ipc::RpcBuffer&, int32_t) override
    {
        return persistence::common::PersMessage::STATUS_NO_REPLY;
    }
};

class UnitPersistenceConnector : public IPersistenceConnector
{
public:
    std::unique_ptr<IPersistenceSession> open(uint32_t) override
    {
        return std::make_unique<UnitPersistenceSession>();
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
