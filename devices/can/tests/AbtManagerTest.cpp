#include "devices/can/AbtManager.h"

#include "bus/testsupport/FakeBus.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/api/AbtCanFrames.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"

#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device;
using namespace orv::velmora::system::swdownload::device::abt;
using orv::common::logging::LogCapture;
using orv::communication::testsupport::FakeBus;
using Bytes = std::vector<uint8_t>;

namespace
{
size_t countOf(const LogCapture& capture, const std::string& message)
{
    size_t count = 0;
    for (const auto& event : capture->getEvents())
    {
        count += event.m_Message == message ? 1 : 0;
    }
    return count;
}
} // namespace

// No display answers: every attempt times out, and the waiting chain prompts again after each
// wait; nothing is registered.
TEST(AbtManagerTest, WithoutADisplayTheWaitingChainPromptsAgainAfterEveryWait)
{
    LogCapture capture;
    orv::common::time::FakeClock clock;
    FakeBus bus;
    GuardedDownloadDeviceList devices;
    const std::string workerName = "zuru.dsiDiagnosisMedia";
    orv::velmora::system::swdownload::utils::ZuruWorker worker(workerName);
    auto manager = AbtManager::create(devices, &worker, &bus.m_Client, &bus.m_Serializer);
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->getReceiver());
    worker.start();
    const auto waits = [&capture] { return countOf(capture, "AbtManager::waitForDevices()"); };
    orv::test::driveFakeTime(
        clock, workerName, 500, [&] { return waits() >= 1; }, orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
    // The wait prompts the display with a pause among the prompts, and then waits WAIT_MS, not
    // less and not more, before the chain prompts again. Ten seconds: the unit's own value, written
    // here so that a change of it fails.
    constexpr uint64_t WAIT_MS = 10000;
    const uint64_t prompted = orv::test::stepToEndOfWait(clock, workerName);
    EXPECT_EQ("", orv::test::timeOutAt(clock, workerName, prompted, WAIT_MS, [&] { return waits() >= 2; }));
    // The waiting chain runs on the worker, and its stop waits for the worker's wait to end.
    orv::test::driveFakeTime(
        clock, workerName, 500, [&] { return waits() >= 3; }, orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
    std::future<void> stopped = std::async(std::launch::async, [&] { worker.stop(); });
    orv::test::driveFakeTime(clock, workerName, 1000, stopped, orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
    const auto list = devices.getDownloadDevices();
    EXPECT_EQ(0, std::distance(list.begin(), list.end()));
    EXPECT_EQ(0u, countOf(capture, "AbtManager::waitForDevices(): Waiting ends."));

    // The attempt: the extended probe (the machine's start, its one prompt, the bus unstable
    // again as the probe's device goes), then two attempts at the variant; then per wait: bus
    // unstable, the variant query, bus stable.
    std::vector<Bytes> frames;
    for (const auto& frame : bus.sentWithId(AbtCanFrames::ORVEVENT_ABT_TO_DISPLAY))
    {
        orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(frame);
        AbtCanEvent event(AbtCanFrames::ORVEVENT_ABT_TO_DISPLAY);
        payload >> event;
        frames.push_back(*event.getData1());
    }
    const std::vector<Bytes> prompt{{0x38, 0x00}, {0x48}, {0x38, 0x01}};
    ASSERT_GE(frames.size(), 12u);
    EXPECT_EQ((std::vector<Bytes>{{0x38, 0x00}, {0x38, 0x01}, {0x23, 0x00}, {0x38, 0x00}, {0x48}, {0x48}}),
              std::vector<Bytes>(frames.begin(), frames.begin() + 6));
    EXPECT_EQ(prompt, std::vector<Bytes>(frames.begin() + 6, frames.begin() + 9));
    EXPECT_EQ(prompt, std::vector<Bytes>(frames.begin() + 9, frames.begin() + 12));
    EXPECT_EQ(0u, countOf(capture, "ABT device uses extended CAN protocol"));
}
