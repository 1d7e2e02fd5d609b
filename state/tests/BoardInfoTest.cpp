#include "state/BoardInfo.h"

#include "bus/gpio/GpioDefinitions.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using orv::common::ipc::ObjectServer;
using orv::common::ipc::RpcBuffer;
using orv::qnx::testsupport::ScopedChannelDirectory;
using orv::velmora::common::BoardInfo;

namespace
{

// The unit's GPIO server, answering each pin read from a table and recording the pins read.
class GpioServer
{
public:
    explicit GpioServer(const std::map<int32_t, int32_t>& pins)
        : m_Pins(pins), m_Server(orv::velmora::definitions::j5::GPIO_SERVER,
                                 [this](ObjectServer& server, ObjectServer::Request& request)
                                 {
                                     RpcBuffer in;
                                     in.init(static_cast<const void*>(request.m_Data.data()),
                                             static_cast<uint32_t>(request.m_Data.size()));
                                     in.getInt();
                                     const int32_t pin = in.getInt();
                                     {
                                         std::lock_guard<std::mutex> lock(m_Mutex);
                                         m_Reads.push_back(pin);
                                     }
                                     RpcBuffer answer;
                                     const auto found = m_Pins.find(pin);
                                     answer.storeInt(found != m_Pins.end() ? found->second : 0);
                                     server.reply(request.m_ReplyId, answer);
                                 })
    {
    }

    std::vector<int32_t> getReads() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Reads;
    }

private:
    const std::map<int32_t, int32_t> m_Pins;
    mutable std::mutex m_Mutex; // guards m_Reads
    std::vector<int32_t> m_Reads;
    ObjectServer m_Server;
};

TEST(BoardInfoTest, readsTheUnitsGpioServer)
{
    const struct
    {
        const char* name;
        bool served;
        std::map<int32_t, int32_t> pins;
        uint32_t version;
        uint32_t variant;
        uint64_t codingWord;
        std::vector<int32_t> reads;
    } cases[] = {
        {"no server", false, {}, 0, 0, 0x0A9A650829, {}},
        {"variant 34", true, {{0, 2}, {1, 35}, {2, 0}}, 2, 34, 0x0EBB6509A9, {0, 1, 2}},
        {"pin 2 sets the low bit", true, {{0, 1}, {1, 4}, {2, 1}}, 1, 5, 0x0A55691032, {0, 1, 2}},
        {"unstrapped board", true, {{2, 1}}, 0, 0, 0, {0, 1}},
        {"variant beyond the table", true, {{0, 1}, {1, 60}}, 1, 60, ~uint64_t(0), {0, 1, 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedChannelDirectory channels;
        std::unique_ptr<GpioServer> pServer(c.served ? new GpioServer(c.pins) : nullptr);
        const BoardInfo board;
        EXPECT_EQ(c.version, board.getVersion());
        EXPECT_EQ(c.variant, board.getVariant());
        EXPECT_EQ(c.codingWord, board.getCodingWord());
        EXPECT_EQ(c.codingWord != 0, board.hasFeature(~uint64_t(0)));
        if (pServer)
        {
            EXPECT_EQ(c.reads, pServer->getReads());
        }
    }
}

} // namespace
