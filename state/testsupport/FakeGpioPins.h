#ifndef KARVEX_STATE_TESTSUPPORT_FAKEGPIOPINS_H
#define KARVEX_STATE_TESTSUPPORT_FAKEGPIOPINS_H

#include "state/IGpioPins.h"

#include <map>
#include <vector>

namespace orv::velmora::common::test
{

/// A GPIO server that answers fixed pin values (0 for a pin not set) and records each read.
class FakeGpioPins : public IGpioPins
{
public:
    /// present false: the server is not there.
    explicit FakeGpioPins(bool present = true) : m_Present(present) {}

    void setPin(uint32_t pin, int32_t value) { m_Pins[pin] = value; }
    const std::vector<uint32_t>& getReads() const { return m_Reads; }
    int getConnects() const { return m_Connects; }
    int getDisconnects() const { return m_Disconnects; }

    bool connect() override
    {
        ++m_Connects;
        return m_Present;
    }
    int32_t read(uint32_t pin) override;
    void disconnect() override { ++m_Disconnects; }

private:
    bool m_Present;
    std::map<uint32_t, int32_t> m_Pins;
    std::vector<uint32_t> m_Reads;
    int m_Connects = 0;
    int m_Disconnects = 0;
};

} // namespace orv::velmora::common::test

#endif
