#ifndef KARVEX_TRUSTED_TESTS_TRUSTEDCLIENTFIXTURE_H
#define KARVEX_TRUSTED_TESTS_TRUSTEDCLIENTFIXTURE_H

// Shared by the trusted-services client tests: the test key burnt into the simulated fuses,
// a bus client over a connection that stamps every frame with the clock's time, and a
// bus manager in this process.

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "trusted/tests/SecureProxyFixture.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::trusted::testing
{

/// Burns TEST_KEY into the simulated key fuses for its life, so that every unit-side proxy
/// made meanwhile shares the key of the responders' key file.
class FusedTestKey
{
public:
    FusedTestKey();
    ~FusedTestKey();
};

/// Records every frame with the clock's time at sending.
class StampingConnection : public orv::communication::testsupport::FakeConnection
{
public:
    using FakeConnection::FakeConnection;
    bool send(const void* pData, uint32_t size) override;
    using FakeConnection::send;
    /// Stamps of the frames sent since the last clearSent, in order.
    std::vector<uint64_t> getStamps() const;
    void clearStamps();

private:
    mutable std::mutex m_StampMutex; // guards m_Stamps
    std::vector<uint64_t> m_Stamps;
};

/// The shared fake bus over a StampingConnection.
class EnvelopeBus : public orv::communication::testsupport::FakeBus
{
public:
    EnvelopeBus();
    /// The envelopes sent since the last call, with their stamps.
    std::vector<std::unique_ptr<SecureEnvelope>> takeSent(std::vector<uint64_t>* pStamps = nullptr);
};

/// The manager and its TCP side in this process.
struct LocalBus
{
    LocalBus();
    ~LocalBus();
    orv::sim::busmgr::BusManager m_Manager;
    orv::sim::busmgr::TcpFrontEnd m_FrontEnd;
    std::string m_Url;
};

/// Returns once the manager has handled everything the client sent before and the
/// client's dispatch thread everything it received before.
void settle(orv::communication::CommunicationClient& client,
            orv::communication::OrvEventSerializer& serializer);

/// The session id at the front of an envelope's payload.
int64_t sessionOf(const SecureEnvelope& envelope);

/// How many records of exactly this level contain the text.
std::size_t countLogged(const orv::common::logging::LogCapture& capture, uint32_t level,
                        const std::string& text);
/// Waits (real time, bounded) until count such records are there.
bool waitLogged(const orv::common::logging::LogCapture& capture, uint32_t level, const std::string& text,
                std::size_t count = 1);

} // namespace orv::trusted::testing

#endif
