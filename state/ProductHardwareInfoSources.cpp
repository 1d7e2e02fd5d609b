#include "bus/persistence/common/PersMessage.h"
#include "state/HardwareInfoSources.h"
#include "state/IGpioPins.h"
#include "state/IPersistenceConnector.h"

namespace orv::velmora::common
{

namespace
{

// Adapter point of the unit's GPIO server ("orv.velmora.main.gpio"). The process has no
// GPIO client yet, so the server counts as absent: the unit reads as variant 0.
class UnitGpioPins : public IGpioPins
{
public:
    bool connect() override { return false; }
    int32_t read(uint32_t) override { return 0; }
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
