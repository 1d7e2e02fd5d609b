// The service's medium list and the stand-in media service as a process, through the real
// bus manager: the list is built after the stand-in and learns its media from the answer to
// its request; media then come and go by the stand-in's control command.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/MediaEventHandler.h"
#include "control/MediaList.h"
#include "foundation/ZuruWorker.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::test::ChildProgram;
using orv::test::eventually;
using Media = std::map<uint32_t, std::vector<std::string>>;

namespace
{
const char CONTROL[] = "orv.test.mediasvc";

std::string program()
{
    return ChildProgram::builtProgram("sim/mediasvc/karvex-mediasvc");
}

Media contents(const media::MediaList& list)
{
    Media media;
    for (const auto& entry : list.getMediaList())
    {
        media[entry.first] = entry.second.mountPoints;
    }
    return media;
}

// One command through the stand-in's own command line; its answer.
std::string command(const std::vector<std::string>& words, int& status)
{
    std::vector<std::string> arguments = {"control", "--control", CONTROL};
    arguments.insert(arguments.end(), words.begin(), words.end());
    ChildProgram call(program(), arguments);
    std::string answer;
    call.readLine(answer);
    status = call.wait();
    return answer;
}
} // namespace

TEST(MediaServiceTest, TheListFollowsTheStandIn)
{
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    BusManagerProcess manager;
    ChildProgram service(
        program(), {manager.getTcpUrl(), "--control", CONTROL, "1=/media/sd1,/media/sd1b", "3=/media/usb0"});
    std::string line;
    ASSERT_TRUE(service.readLine(line));
    ASSERT_EQ(std::string("karvex-mediasvc ready: ") + CONTROL, line);

    orv::communication::OrvEventSerializer serializer;
    orv::communication::CommunicationClient client(&serializer);
    client.connect("ZURU", manager.getQnxUrl().c_str(), false);
    utils::ZuruWorker worker("zuru.dsiDiagnosisMedia");
    worker.start();
    {
        media::MediaEventHandler handler(worker, &serializer, &client);
        media::MediaList list(handler, &client);
        const Media both = {{1, {"/media/sd1", "/media/sd1b"}}, {3, {"/media/usb0"}}};
        EXPECT_TRUE(eventually([&] { return contents(list) == both; })) << contents(list).size();

        struct Step
        {
            std::vector<std::string> m_Words;
            Media m_Then;
        };
        // An added USB medium is ignored: the medium added after it shows that it arrived.
        const Step steps[] = {
            {{"remove", "1"}, {{3, {"/media/usb0"}}}},
            {{"add", "3", "/media/usb1"}, {{3, {"/media/usb0"}}}},
            {{"add", "0x101", "/media/sd2"}, {{3, {"/media/usb0"}}, {0x101, {"/media/sd2"}}}},
            {{"remove", "3"}, {{0x101, {"/media/sd2"}}}},
        };
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.m_Words[0] + " " + step.m_Words[1]);
            int status = -1;
            EXPECT_EQ("ok", command(step.m_Words, status));
            EXPECT_EQ(0, status);
            EXPECT_TRUE(eventually([&] { return contents(list) == step.m_Then; }));
        }
        int status = -1;
        EXPECT_EQ("error: no medium id in: remove sd", command({"remove", "sd"}, status));
        EXPECT_EQ(1, status);
    }
    worker.stop();
}
