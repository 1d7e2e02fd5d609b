/*
 * Sends read and write requests over a fake bus and checks the answers and the calls that follow.
 * A write to key 34 whose first int is not zero must be acknowledged, then set the download state
 * and restart on a worker thread. Because that work happens on another thread, the tests wait for
 * a number of calls or frames before comparing. The recording system notes for each call whether
 * the acknowledgement was already out and which thread made it, so order and thread are checked as
 * plain strings.
 */
#include "state/ZuruGem.h"

#include "bus/persistence/client/GEMEvents.h"
#include "bus/testsupport/FakeBus.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/system/Thread.h"
#include "platform/testsupport/Eventually.h"
#include "state/IDownloadSystem.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::ints;
using orv::velmora::persistence::client::GEMEvents;
using orv::velmora::system::swdownload::IDownloadSystem;
using orv::velmora::system::swdownload::gem::ZuruGem;
using Bytes = FakeBus::Frame;

namespace
{

const uint32_t NS = ZuruGem::NAMESPACE;
const Bytes WRITE_ACK = ints({GEMEvents::WRITE_ANSWER, NS, 34, 0});
// The same frame is expected before and after a trigger, because a read does not give back what
// was written.
const Bytes READ_ANSWER = ints({GEMEvents::READ_ANSWER, NS, 34, 0, 4, 0});

// Records the calls the trigger makes, with the thread and whether the write was already
// acknowledged at that moment.
class RecordingDownloadSystem : public IDownloadSystem
{
public:
    explicit RecordingDownloadSystem(FakeBus& bus) : m_Bus(bus) {}

    void setDownloadState(int state) override { record("setDownloadState " + std::to_string(state)); }
    void restart(int mode) override { record("restart " + std::to_string(mode)); }

    // Waits until at least count calls are recorded and returns a copy taken under the lock. With
    // count 0 the condition holds at once, so the result is whatever has been recorded so far.
    std::vector<std::string> waitForCalls(size_t count)
    {
        EXPECT_TRUE(orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Calls.size() >= count;
            }));
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

    // From here on the overrides return fixed values and record nothing, so a call to one of them
    // would not show up in the list.
    std::string getHwSparePartNumber() override { return ""; }
    std::string getReferencePartNumber() override { return ""; }
    std::string getSwSparePartNumber() override { return ""; }
    void setSwSparePartNumber(const std::string&) override {}
    std::string getVariantId() override { return ""; }
    int getDownloadState() override { return 0; }
    void setValidBootCounter(uint8_t) override {}
    std::string getSoftwareVersion() override { return ""; }
    void setSoftwareVersion(const std::string&) override {}
    void setStateFlag(bool) override {}
    bool getStateFlag() override { return true; }
    void setTrainName(const std::string&, const std::string&) override {}
    std::string getTrainName() override { return ""; }
    std::string getPelixString() override { return ""; }
    uint32_t getInicSwVersion() override { return 0; }
    bool setInicSwVersion(uint32_t) override { return false; }
    void enableWatchdogReset(uint8_t) override {}
    std::string getCustomerUpdateVersion(const std::string&, std::string&) override { return ""; }
    bool setCustomerUpdateVersion(const std::string&, const std::string&, std::string&) override
    {
        return false;
    }

private:
    void record(const std::string& call)
    {
        // The bus is read before the lock is taken, so m_Mutex is not held during a call into it.
        // Only the last frame is compared, so a call counts as acknowledged when nothing else was
        // sent after the acknowledgement.
        const std::vector<Bytes> sent = m_Bus.sent();
        const bool acknowledged = !sent.empty() && sent.back() == WRITE_ACK;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call + (acknowledged ? " after ack" : " before ack") + " on " +
                          orv::common::system::Thread::getCurrentName());
    }

    FakeBus& m_Bus;
    std::mutex m_Mutex;
    std::vector<std::string> m_Calls; // guarded by m_Mutex
};

Bytes frameOf(const orv::communication::event::OrvEvent& event)
{
    RpcBuffer buffer;
    orv::communication::OrvEventSerializer().serialize(buffer, event);
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

class ZuruGemTest : public ::testing::Test
{
protected:
    // The bus is declared before the system and the gem that refer to it, so it is built first and
    // destroyed last. Clearing drops any frames sent during construction, which keeps index 0 for
    // a test's first answer.
    ZuruGemTest() : m_System(m_Bus), m_Gem(&m_System, &m_Bus.m_Client, &m_Bus.m_Serializer)
    {
        m_Bus.m_pConnection->clearSent();
    }

    void write(uint32_t nameSpace, uint32_t key, const Bytes& value)
    {
        m_Bus.deliverBytes(frameOf(GEMEvents::WriteRequest(
            GEMEvents::SWDOWNLOAD_BASE + GEMEvents::WRITE_OFFSET, nameSpace, key, value)));
    }
    void read(uint32_t nameSpace, uint32_t key)
    {
        m_Bus.deliverBytes(frameOf(
            GEMEvents::ReadRequest(GEMEvents::SWDOWNLOAD_BASE + GEMEvents::READ_OFFSET, nameSpace, key)));
    }
    // Sends a read of the trigger value and waits for its answer: every request before it
    // has been handled then.
    std::vector<Bytes> settle()
    {
        // Counted before the read goes out, so the wait ends with one more frame. Answers to
        // earlier requests must already have arrived, or one of them would end the wait too soon.
        const size_t before = m_Bus.sent().size();
        read(NS, 34);
        m_Bus.m_pConnection->waitForSent(before + 1);
        return m_Bus.sent();
    }

    FakeBus m_Bus;
    RecordingDownloadSystem m_System;
    ZuruGem m_Gem;
};

TEST_F(ZuruGemTest, ANonZeroWriteIsAcknowledgedThenStoresStateTwoThenRestartsOnItsWorker)
{
    write(NS, 34, ints({7}));
    const std::vector<std::string> calls = m_System.waitForCalls(2);
    const std::vector<std::string> expected = {"setDownloadState 2 after ack on ZuruGem",
                                               "restart 0 after ack on ZuruGem"};
    EXPECT_EQ(expected, calls);
    // Both calls were made after the acknowledgement, so the frame is already there and no further
    // wait is needed.
    EXPECT_EQ(WRITE_ACK, m_Bus.sent().at(0));
    // The read answer does not remember the trigger.
    EXPECT_EQ(READ_ANSWER, settle().back());
}

TEST_F(ZuruGemTest, AZeroOrShortWriteIsOnlyAcknowledged)
{
    write(NS, 34, ints({0}));
    // Waiting for each acknowledgement makes sure this write has been handled before the next one
    // arrives, so the short value really follows a longer one.
    m_Bus.m_pConnection->waitForSent(1);
    write(NS, 34, Bytes{1, 0}); // shorter than an int, even after a longer write
    m_Bus.m_pConnection->waitForSent(2);
    write(NS, 34, Bytes{});
    m_Bus.m_pConnection->waitForSent(3);
    write(NS, 34, ints({1, 0})); // a longer value: its first int counts
    // Exactly two calls, one state and one restart, belong to the last write; a trigger from one
    // of the three before it would add more.
    EXPECT_EQ(2u, m_System.waitForCalls(2).size());
    EXPECT_EQ(std::vector<Bytes>(4, WRITE_ACK), m_Bus.sent());
    EXPECT_EQ("setDownloadState 2 after ack on ZuruGem", m_System.waitForCalls(2).at(0));
}

TEST_F(ZuruGemTest, OtherKeysAreLoggedAndOtherNamespacesIgnoredWithoutAnswer)
{
    LogCapture capture;
    read(NS, 33);
    write(NS, 33, ints({1}));
    read(NS + 1, 34);
    write(NS + 1, 34, ints({1}));
    // The four requests above get no answer, so the read sent by settle accounts for the single
    // frame.
    EXPECT_EQ(std::vector<Bytes>({READ_ANSWER}), settle());
    EXPECT_TRUE(capture->contains("ZuruGem::receiveGEMRead(): uiKey not handled: 33"));
    EXPECT_TRUE(capture->contains("ZuruGem::receiveGEMWrite(): uiKey not handled: 33"));
    for (const std::string& message : capture->getMessages())
    {
        // Key 34 in the other namespace must be dropped without a log line, unlike an unknown key
        // in the right namespace.
        EXPECT_EQ(std::string::npos, message.find("uiKey not handled: 34")) << message;
    }
    EXPECT_TRUE(m_System.waitForCalls(0).empty());
}

} // namespace

TEST(ZuruGemLifetimeTest, DestroyedWhileWritesArriveItEndsCleanly)
{
    FakeBus bus;
    RecordingDownloadSystem system(bus);
    auto pGem = std::make_unique<ZuruGem>(&system, &bus.m_Client, &bus.m_Serializer);
    // A zero write is acknowledged but triggers nothing, so no call may be recorded however the
    // threads interleave.
    const Bytes zeroWrite = frameOf(
        GEMEvents::WriteRequest(GEMEvents::SWDOWNLOAD_BASE + GEMEvents::WRITE_OFFSET, NS, 34, ints({0})));
    std::atomic<bool> stop(false);
    std::thread writer(
        [&]
        {
            while (!stop)
            {
                bus.deliverBytes(zeroWrite);
            }
        });
    bus.m_pConnection->waitForSent(3); // writes are being acknowledged
    // The writer is stopped after this, so writes keep arriving while the object is being
    // destroyed and also once it is gone.
    pGem.reset();
    stop = true;
    writer.join();
    EXPECT_TRUE(system.waitForCalls(0).empty());
}
