// The devices of the other processor against the stand-in agent as a process of its own,
// its events travelling through the stand-in bus manager.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/local/RemoteStatusReceiver.h"
#include "devices/local/RpcDeviceEnumeration.h"
#include "devices/local/RpcDownloadDevice.h"
#include "devices/local/RpcProtocol.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Semaphore.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"
#include "sim/standin/EventIdReceiver.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace orv::velmora::system::swdownload;
using orv::test::ChildProgram;
using orv::test::errorOf;
using orv::test::TemporaryDirectory;
using progress::FakeDownloadStatusTracker;
using progress::test::ScriptedProgressTracker;
using rpc::RpcDownloadDevice;

namespace
{

// Runs karvex-agent as a child process, sends it commands over its named channel and checks the
// replies, the files it writes and the events it puts on the bus. Agent starts the program and
// blocks until it reports ready; the tests then build their devices on its channel. Replies return
// on that channel while progress and results travel over the bus, so the first test polls for the
// latter. The later tests start the agent without a bus, and some use its options to make a device
// fail, stay silent or work slowly.
const uint32_t PROBE_ID = 0x082000a1;

// In extra, the options come first and the names of the devices to serve last, and their order is
// kept.
std::vector<std::string> agentArguments(const std::vector<std::string>& extra, const std::string& root)
{
    std::vector<std::string> arguments{"--root", root};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// The agent of a test, ready when constructed, and the channel to it.
struct Agent
{
    Agent(const TemporaryDirectory& root, const std::vector<std::string>& arguments)
        : m_Program(ChildProgram::builtProgram("sim/agent/karvex-agent"),
                    agentArguments(arguments, root.getPath()))
    {
        std::string line;
        // The channel is opened only after this line, when the agent is serving its name. If the
        // start fails, the exception leaves the constructor, so m_Program is destroyed but ~Agent
        // does not run.
        if (!m_Program.readLine(line) || line.rfind("karvex-agent ready: ", 0) != 0)
        {
            throw std::runtime_error("the agent did not start: " + line);
        }
        m_pChannel = orv::common::ipc::getNamedObject(rpc::protocol::CHANNEL_NAME);
    }
    // Devices built on m_pChannel must be gone by now, which holds as long as a test declares them
    // after its Agent. The program itself is destroyed after this body.
    ~Agent() { orv::common::ipc::unlinkObject(m_pChannel); }
    /// Reads the agent's lines until one begins with prefix.
    bool waitForLine(const std::string& prefix)
    {
        std::string line;
        // Lines that do not match are consumed and lost, so successive waits must follow the order
        // in which the agent prints. The end of the output gives false.
        while (m_Program.readLine(line))
        {
            if (line.rfind(prefix, 0) == 0)
            {
                return true;
            }
        }
        return false;
    }

    ChildProgram m_Program;
    orv::common::ipc::Object* m_pChannel = nullptr;
};

// Has a size but no checksums, so the agent takes that many bytes without comparing them to
// anything.
checksum::CheckSumData sizeRecord(size_t size)
{
    checksum::CheckSumData record;
    record.setFileSize(size);
    return record;
}

// The record of a file of one block with that content's digest.
checksum::CheckSumData digestRecord(const std::string& content)
{
    return orv::sim::standin::test::checkRecordOf(content, "CheckReadData", 4096);
}

std::string readImage(const std::string& path, size_t offset, size_t count)
{
    std::ifstream image(path, std::ios::binary);
    image.seekg(static_cast<std::streamoff>(offset));
    // Starts as NULs, so a missing or short image still yields count bytes and fails the
    // comparison.
    std::string bytes(count, '\0');
    image.read(&bytes[0], static_cast<std::streamsize>(count));
    return bytes;
}

TEST(RemoteDeviceProcessTest, devicesAreEnumeratedAndFlashesAndScriptsReportThroughTheBus)
{
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    orv::sim::busmgr::testsupport::BusManagerProcess manager;
    TemporaryDirectory root;
    TemporaryDirectory medium;
    // A module is given as device, name, version and type: dsp:dspapp:7:2 is expected back below
    // as dspapp of dsp with version 7 and type 2.
    Agent agent(root, {"--bus", manager.getTcpUrl(), "--hw-version", "0x105", "--module", "dsp:dspapp:7:2",
                       "--module", "dsp:dspboot:3:1", "dsp", "gw#1", "amp"});

    orv::communication::OrvEventSerializer serializer;
    orv::communication::CommunicationClient client(&serializer);
    client.connect("ZURU", manager.getTcpUrl().c_str(), false);
    ScriptedProgressTracker tracker;
    // Takes pointers to the tracker, client and serializer, so it is declared after them and
    // destroyed before them.
    rpc::RemoteStatusReceiver receiver(&tracker, &client, &serializer);
    // Once our own probe comes back, the manager holds the subscriptions sent before it.
    orv::common::system::Semaphore probed(0);
    using Probe = orv::communication::event::OrvTemplateEvent1<int>;
    orv::sim::standin::EventIdReceiver<Probe> probe(client, serializer, PROBE_ID,
                                                    [&](const Probe&) { probed.up(); });
    // The probe goes through the same client as the subscriptions and therefore behind them.
    // Without this wait, the first progress events could pass before the manager knows the
    // receiver.
    orv::communication::event::OrvEventPtr probeEvent(new Probe(PROBE_ID, 1));
    ASSERT_TRUE(client.send(probeEvent));
    ASSERT_TRUE(probed.down(10000));

    device::GuardedDownloadDeviceList registry;
    orv::common::logging::Logger logger("orv.system.zuru");
    ASSERT_TRUE(rpc::enumerateRpcDevices(logger, agent.m_pChannel, &registry));
    for (const char* name : {"dsp", "gw#1", "amp"})
    {
        EXPECT_FALSE(registry.getDownloadDevices().getDevice(name).isNull()) << name;
    }

    RpcDownloadDevice gateway("gw#1", agent.m_pChannel, 1);
    const std::string boot = medium.write("boot.bin", std::string(1000, 'b'));
    const std::string application = medium.write("app.bin", "application image");
    FakeDownloadStatusTracker bootTracker("gw-boot");
    FakeDownloadStatusTracker appTracker("gw-app");
    // The agent sends progress and results but no start, so the test makes this call itself; it is
    // the first entry expected below.
    tracker.startModuleUpdate("gw-boot");
    gateway.flash(boot, "Default#Bootloader", sizeRecord(1000), bootTracker);
    // The flash has returned, but its result event comes over the bus and may still be on its way.
    ASSERT_TRUE(orv::test::eventually([&] { return tracker.getCalls("finishModuleUpdate").size() == 1; }));
    // Four steps of 25 percent each and then the result, where 2 is success; the refused flash
    // further down ends with 3.
    EXPECT_EQ((std::vector<std::string>{"startModuleUpdate gw-boot", "updateModuleProgress gw-boot 25",
                                        "updateModuleProgress gw-boot 50", "updateModuleProgress gw-boot 75",
                                        "updateModuleProgress gw-boot 100", "finishModuleUpdate gw-boot 2"}),
              tracker.getCalls());
    gateway.flash(application, "Default#Application", sizeRecord(17), appTracker);
    const std::string image = root.getPath() + "/orv/sim/agent/gw#1.img";
    // Both flashes share one image file, so the second, at 0x40000, must leave the 1000 bytes of
    // the first at 0 alone.
    EXPECT_EQ(std::string(1000, 'b'), readImage(image, 0, 1000));
    EXPECT_EQ("application image", readImage(image, 0x40000, 17));

    // An empty record is accepted for a script, whereas a flash needs a size above 0.
    gateway.runScript(application, "--fast", checksum::CheckSumData(), 90, appTracker);
    EXPECT_EQ(application + " --fast 90\n",
              TemporaryDirectory::read(root.getPath() + "/orv/sim/agent/gw#1.scripts"));
    // Two results carry the name gw-app, one from the application flash and one from the script.
    ASSERT_TRUE(
        orv::test::eventually([&] { return tracker.getCalls("finishModuleUpdate gw-app").size() == 2; }));

    // A file that is not on the medium is refused before the agent is named it.
    EXPECT_EQ(
        "cannot read " + medium.file("missing.bin") + ": No such file or directory",
        errorOf([&]
                { gateway.flash(medium.file("missing.bin"), "0", checksum::CheckSumData(), appTracker); }));
    // The agent checks the image against its digests before it writes any of it; what it
    // refuses reaches the caller as its message, and as a failed result.
    const std::string patch = medium.write("patch.bin", "patched image");
    // The 13 bytes replace the first 13 of the 17 already at 0x40000.
    gateway.flash(patch, "Default#Application", digestRecord("patched image"), appTracker);
    EXPECT_EQ("patched image", readImage(image, 0x40000, 13));
    // Also 13 bytes long, so the length gives nothing away and only the digest can differ.
    medium.write("patch.bin", "tampered img!");
    EXPECT_EQ("checksum mismatch of " + patch,
              errorOf([&] { gateway.flash(patch, "0", digestRecord("patched image"), appTracker); }));
    ASSERT_TRUE(
        orv::test::eventually([&] { return tracker.getCalls("finishModuleUpdate gw-app 3").size() == 1; }));
    // Destination 0 still holds the b bytes of the first flash, so even a partial write of the
    // refused image would show.
    EXPECT_EQ(std::string(13, 'b'), readImage(image, 0, 13));

    RpcDownloadDevice dsp("dsp", agent.m_pChannel, 0);
    // The agent was started with 0x105, of which the device reports only 5.
    EXPECT_EQ(5u, dsp.getDeviceHwVersion());
    // Nothing was flashed to dsp here, so the versions are still 7 and 3 from the command line, in
    // the order given there.
    const std::vector<module::ModuleIdentifier> modules = dsp.getCurrentSwVersions();
    ASSERT_EQ(2u, modules.size());
    EXPECT_EQ(module::ModuleIdentifier("dspapp", device::DeviceIdentifier("dsp"), 0, 7, 2), modules[0]);
    EXPECT_EQ(module::ModuleIdentifier("dspboot", device::DeviceIdentifier("dsp"), 0, 3, 1), modules[1]);
    EXPECT_EQ(0, dsp.getDownloadType(modules[1], "0"));
    EXPECT_EQ(9, dsp.getDownloadType(modules[0], "Default#Application"));
    uint32_t area = 0, start = 0, size = 0;
    // The application area runs from 0x40000 for 0xC0000 bytes and so ends at 0x100000.
    EXPECT_TRUE(dsp.getImageArea("application", area, start, size));
    EXPECT_EQ(1u, area);
    EXPECT_EQ(0x40000u, start);
    EXPECT_EQ(0xC0000u, size);
    EXPECT_THROW(dsp.getImageArea("kernel", area, start, size), std::runtime_error);
    EXPECT_TRUE(dsp.enableWriteProtect());
}

TEST(RemoteDeviceProcessTest, anAgentWithoutDevicesIsReadAsAnEmptyList)
{
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    TemporaryDirectory root;
    Agent agent(root, {});
    device::GuardedDownloadDeviceList registry;
    orv::common::logging::Logger logger("orv.system.zuru");
    // True means that the agent answered; an empty list is not a failure.
    EXPECT_TRUE(rpc::enumerateRpcDevices(logger, agent.m_pChannel, &registry));
    // Held in a local so that begin and end belong to the same list.
    const auto devices = registry.getDownloadDevices();
    EXPECT_EQ(devices.begin(), devices.end());
}

TEST(RemoteDeviceProcessTest, aFailingOrSilentDeviceFailsItsOwnCommandsOnly)
{
    // Lets the test reach the query timeout by advancing time instead of waiting for it.
    orv::common::time::FakeClock clock;
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    TemporaryDirectory root;
    // The names after --error and --silent only mark devices; all three are listed again at the
    // end to be served.
    Agent agent(root, {"--error", "bad", "--silent", "mute", "bad", "mute", "good"});
    RpcDownloadDevice bad("bad", agent.m_pChannel, 0);
    RpcDownloadDevice mute("mute", agent.m_pChannel, 1);
    RpcDownloadDevice good("good", agent.m_pChannel, 2);
    FakeDownloadStatusTracker tracker;
    TemporaryDirectory medium;
    const std::string image = medium.write("image.bin", "image");

    // A working device would refuse this empty record for its length of 0, so the message shows
    // that the device's own failure comes first.
    EXPECT_EQ("device bad failed",
              errorOf([&] { bad.flash(image, "0", checksum::CheckSumData(), tracker); }));
    // Here the same failure comes back as false and is not thrown.
    EXPECT_FALSE(bad.enableWriteProtect());

    std::string thrown;
    // The query blocks until the clock passes its timeout, so it needs a thread of its own; thrown
    // is read only after the join.
    std::thread caller([&] { thrown = errorOf([&] { mute.getCurrentSwVersions(); }); });
    ASSERT_TRUE(agent.waitForLine("karvex-agent request 14 mute"));
    // The held request keeps nobody else waiting.
    EXPECT_EQ(1u, good.getDeviceHwVersion());
    // The caller must already be waiting, or the advance would not count towards its timeout. The
    // query to good has returned, so the one waiter is the call to mute.
    ASSERT_TRUE(clock.waitForWaiters(1));
    clock.advance(rpc::protocol::QUERY_TIMEOUT_MS);
    caller.join();
    EXPECT_EQ("command not finished", thrown);
}

TEST(RemoteDeviceProcessTest, aDeviceWhoseUpdatesFailStillAnswersItsQueries)
{
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    TemporaryDirectory root;
    // The first dsp is the value of --fail-update, the second is the device served.
    Agent agent(root, {"--fail-update", "dsp", "dsp"});
    RpcDownloadDevice dsp("dsp", agent.m_pChannel, 0);
    FakeDownloadStatusTracker tracker;
    EXPECT_EQ(1u, dsp.getDeviceHwVersion());
    EXPECT_TRUE(dsp.enableWriteProtect());
    TemporaryDirectory medium;
    const std::string image = medium.write("image.bin", "image");
    EXPECT_EQ("device dsp failed",
              errorOf([&] { dsp.flash(image, "0", checksum::CheckSumData(), tracker); }));
}

TEST(RemoteDeviceProcessTest, anAgentThatDiesDuringAFlashFailsIt)
{
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    TemporaryDirectory root;
    TemporaryDirectory medium;
    // A pause of a minute per progress step keeps the flash running until the kill.
    Agent agent(root, {"--step-ms", "60000", "dsp"});
    RpcDownloadDevice dsp("dsp", agent.m_pChannel, 0);
    FakeDownloadStatusTracker tracker("dsp-app");
    const std::string source = medium.write("app.bin", "image");

    std::string thrown;
    std::thread caller([&] { thrown = errorOf([&] { dsp.flash(source, "0", sizeRecord(5), tracker); }); });
    // Once this line appears the flash is under way, so the kill hits a caller that is waiting for
    // its reply.
    ASSERT_TRUE(agent.waitForLine("karvex-agent flash dsp dsp-app started"));
    // SIGKILL cannot be caught, so the agent gets no chance to answer and the error has to arise
    // on the caller's side.
    agent.m_Program.signal(SIGKILL);
    caller.join();
    EXPECT_EQ("Flash Error", thrown);
}

} // namespace
