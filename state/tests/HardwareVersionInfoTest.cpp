#include "state/HardwareVersionInfo.h"

#include "bus/persistence/common/PersMessage.h"
#include "bus/persistence/common/PersistenceKey.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/persmaster/PersMasterService.h"
#include "state/HardwareVersionInfoImpl.h"
#include "state/testsupport/GpioServer.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using orv::common::ipc::ObjectServer;
using orv::qnx::testsupport::ScopedChannelDirectory;
using orv::sim::persmaster::PersMasterService;
using orv::test::TemporaryDirectory;
using orv::velmora::common::HardwareVersionInfo;
using orv::velmora::common::HardwareVersionInfoImpl;
using orv::velmora::common::test::GpioServer;
using orv::velmora::persistence::common::PersistenceKey;
using orv::velmora::persistence::common::PersMessage;

namespace
{

// The unit's persistence master in this process, over the stand-in master's own handling.
class PersistenceMaster
{
public:
    PersistenceMaster(const std::string& storePath, const orv::sim::persmaster::Values& values)
        : m_Service(options(storePath), values),
          m_Server(PersMessage::MASTER_NAME,
                   [this](ObjectServer& server, ObjectServer::Request& request) { receive(server, request); })
    {
    }

private:
    static PersMasterService::Options options(const std::string& storePath)
    {
        PersMasterService::Options options;
        options.m_StorePath = storePath;
        return options;
    }

    void receive(ObjectServer& server, ObjectServer::Request& request)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto reply = m_Service.handle(request.m_Data);
        if (reply && request.expectsReply())
        {
            server.reply(request.m_ReplyId, reply->data(), reply->size());
        }
    }

    std::mutex m_Mutex; // guards m_Service
    PersMasterService m_Service;
    ObjectServer m_Server; // last: its thread calls into the members above
};

// The process-wide facts are gathered once, from the unit's GPIO server and persistence master.
TEST(HardwareVersionInfoTest, processWideFactsComeFromTheUnitsPeers)
{
    const ScopedChannelDirectory channels;
    const TemporaryDirectory root;
    const std::vector<uint8_t> hwPart{'4', 'G', '0', '9', '1', '9', '6', '0', '1', ' ', 'A'};
    const std::vector<uint8_t> swPart{'4', 'G', '0', '9', '0', '6', '9', '6', '1', 'B', ' '};
    const PersistenceMaster master(root.file("persmaster.store"),
                                   {{PersistenceKey(0x80000001, 4), {0, 0, 8, 4}},
                                    {PersistenceKey(0x80000000, 406), hwPart},
                                    {PersistenceKey(0x80000000, 405), swPart}});
    const GpioServer gpio({{0, 3}, {1, 33}, {2, 0}});

    const HardwareVersionInfo facts("/orv/etc/eeprom.ini");
    EXPECT_EQ(3u, facts.getVersion());
    EXPECT_EQ(32u, facts.getVariant());
    EXPECT_EQ("37215", facts.getVariantId());
    EXPECT_EQ(0x100u | 0x2000u, facts.getCodingWord() & 0x7FE0);
    EXPECT_EQ("4G0919601 A", facts.getHwSparePartNumber());
    EXPECT_EQ("4G0906961B ", facts.getSwSparePartNumber());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), gpio.getReads());

    HardwareVersionInfoImpl& instance = HardwareVersionInfoImpl::getInstance("/orv/etc/eeprom.ini");
    EXPECT_EQ(&instance, &HardwareVersionInfoImpl::getInstance("/some/other.ini"));
    EXPECT_TRUE(instance.hasBrandAndRegion());
    EXPECT_EQ(facts.getCodingWord(), HardwareVersionInfo("/elsewhere.ini").getCodingWord());
}

} // namespace
