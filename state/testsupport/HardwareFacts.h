#ifndef KARVEX_STATE_TESTSUPPORT_HARDWAREFACTS_H
#define KARVEX_STATE_TESTSUPPORT_HARDWAREFACTS_H

#include "state/HardwareVersionInfo.h"
#include "state/HardwareVersionInfoImpl.h"
#include "state/testsupport/FakeGpioPins.h"
#include "state/testsupport/FakePersistence.h"

#include <memory>

namespace orv::velmora::common::test
{

/// The hardware facts of a unit of the given board variant, with brand and region codes as
/// persistence holds them (0: none persisted), and no eeprom.ini.
class HardwareFacts
{
public:
    HardwareFacts(uint32_t variant, uint8_t brandCode, uint8_t regionCode)
        : HardwareFacts(1, variant, brandCode, regionCode)
    {
    }
    /// Board version 0 and variant 0 leave the unit without a coding word from the table.
    HardwareFacts(uint32_t version, uint32_t variant, uint8_t brandCode, uint8_t regionCode);

    const HardwareVersionInfoImpl& getImpl() const { return *m_pImpl; }
    HardwareVersionInfo getHandle() const { return HardwareVersionInfo(*m_pImpl); }

private:
    FakeGpioPins m_Gpio;
    FakePersistence m_Persistence;
    std::unique_ptr<HardwareVersionInfoImpl> m_pImpl;
};

} // namespace orv::velmora::common::test

#endif
