/*
 * Logs a read before looking the pin up, so reads of unset pins are recorded too.
 */
#include "state/testsupport/FakeGpioPins.h"

namespace orv::velmora::common::test
{

int32_t FakeGpioPins::read(uint32_t pin)
{
    m_Reads.push_back(pin);
    const auto found = m_Pins.find(pin);
    return found != m_Pins.end() ? found->second : 0;
}

} // namespace orv::velmora::common::test
