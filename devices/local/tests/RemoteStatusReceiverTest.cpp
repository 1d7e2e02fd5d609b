// The agent's events reach the progress tracker through the bus client's dispatch.
#include "devices/local/RemoteStatusReceiver.h"

#include "bus/testsupport/FakeBus.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/local/RpcProtocol.h"
#include "platform/testsupport/Eventually.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using orv::communication::testsupport::FakeBus;
using progress::test::ScriptedProgressTracker;

namespace
{

TEST(RemoteStatusReceiverTest, progressAndResultsArePassedOnUnchangedAndAnythingElseIsDropped)
{
    FakeBus bus;
    ScriptedProgressTracker tracker;
    rpc::RemoteStatusReceiver receiver(&tracker, &bus.m_Client, &bus.m_Serializer);
    tracker.startModuleUpdate("dsp-app");
    bus.deliver(rpc::RemoteProgressEvent(rpc::protocol::EVENT_REMOTE_PROGRESS, "dsp-app", 12.5));
    // Frames that cannot be read change nothing.
    bus.deliverBytes({0x01, 0x00, 0x08, 0x07, 0x02});
    bus.deliverBytes({0x02, 0x00, 0x08, 0x07, 0x05, 0x00, 0x00, 0x00, 'a', 'b'});
    // A module nobody runs goes to the tracker all the same; results keep their value.
    bus.deliver(rpc::RemoteProgressEvent(rpc::protocol::EVENT_REMOTE_PROGRESS, "other", 50));
    bus.deliver(rpc::RemoteResultEvent(rpc::protocol::EVENT_REMOTE_RESULT, "dsp-app",
                                       static_cast<definitions::UpdateResult>(5)));
    ASSERT_TRUE(orv::test::eventually([&] { return tracker.getCalls("finishModuleUpdate").size() == 1; }));
    EXPECT_EQ((std::vector<std::string>{"startModuleUpdate dsp-app", "updateModuleProgress dsp-app 12.5",
                                        "updateModuleProgress other 50", "finishModuleUpdate dsp-app 5"}),
              tracker.getCalls());
    EXPECT_EQ(1, tracker.getSucceededModuleCount());
}

} // namespace
