// The display's transport against the stand-in display process, over the stand-in bus
// manager: every basic command on its memory, and the ways the display misbehaves.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/can/AbtCanDevice.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/AbtManager.h"
#include "devices/can/IAbtDeviceSearch.h"
#include "devices/can/api/CanswdlException.h"
#include "files/checksum/CheckSumData.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "sim/display/DisplayMemory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/sha.h>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device::abt;
using orv::common::logging::LogCapture;
using orv::sim::display::DisplayMemory;
using orv::test::ChildProgram;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::definitions::CanswdlException;
using Bytes = std::vector<uint8_t>;

namespace
{
// The record of content, its one checksum computed by OpenSSL.
orv::velmora::system::swdownload::checksum::CheckSumData recordOf(const std::string& content,
                                                                  const std::string& checkType)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    std::string sum;
    for (unsigned char byte : digest)
    {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", byte);
        sum += hex;
    }
    return orv::velmora::system::swdownload::checksum::CheckSumData(std::to_string(content.size()), {sum},
                                                                    "524288", checkType, "");
}

struct CountingSearch : IAbtDeviceSearch
{
    void startTryInstantiateDevices() override { ++m_Count; }
    std::atomic<int> m_Count{0};
};

class DisplayStandInTest : public ::testing::Test
{
protected:
    DisplayStandInTest()
        : m_FrontEnd(m_Manager, 0), m_Unit(&m_Serializer), m_MemoryPath(m_Directory.file("display.img"))
    {
        m_FrontEnd.start();
        m_Url = "tcp://127.0.0.1:" + std::to_string(m_FrontEnd.getPort());
        m_Unit.connect("ZURU", m_Url.c_str(), false);
    }

    void startDisplay(const std::vector<std::string>& switches)
    {
        std::vector<std::string> arguments = {m_Url, "--image", m_MemoryPath, "--pages", "8,4,2,5"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        m_pDisplay = std::make_unique<ChildProgram>(ChildProgram::builtProgram("sim/display/karvex-display"),
                                                    arguments);
        expectLine("karvex-display ready");
        m_pReceiver = std::make_unique<AbtCanEventReceiver>(&m_Search, &m_Unit, &m_Serializer);
    }

    // Reads the display's lines up to the one that starts with text.
    void expectLine(const std::string& text)
    {
        std::string line;
        while (m_pDisplay->readLine(line))
        {
            if (line.compare(0, text.size(), text) == 0)
            {
                return;
            }
        }
        ADD_FAILURE() << "no line " << text;
    }

    Bytes memory(size_t offset, size_t length) const
    {
        const std::string content = TemporaryDirectory::read(m_MemoryPath);
        return Bytes(content.begin() + static_cast<long>(offset),
                     content.begin() + static_cast<long>(offset + length));
    }

    // The call's result once the display has left its frame unanswered and its time-out passed.
    template <typename F> auto afterTimeOut(F call, const std::string& lineBeforeTimeOut)
    {
        auto result = std::async(std::launch::async, call);
        expectLine(lineBeforeTimeOut);
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        {
            m_Clock.waitForWaiters(1, 100);
            m_Clock.advance(1000);
        }
        return result.get();
    }

    orv::common::time::FakeClock m_Clock;
    TemporaryDirectory m_Directory;
    orv::sim::busmgr::BusManager m_Manager;
    orv::sim::busmgr::TcpFrontEnd m_FrontEnd;
    std::string m_Url;
    orv::communication::OrvEventSerializer m_Serializer;
    orv::communication::CommunicationClient m_Unit;
    const std::string m_MemoryPath;
    CountingSearch m_Search;
    std::unique_ptr<ChildProgram> m_pDisplay;
    std::unique_ptr<AbtCanEventReceiver> m_pReceiver;
};
} // namespace

TEST_F(DisplayStandInTest, BasicCommandsWorkOnTheDisplaysMemory)
{
    startDisplay({"--app-version", "2.31", "--bolo-version", "07"});
    AbtCanEventReceiver& r = *m_pReceiver;
    const auto variant = r.readHwVariant();
    EXPECT_EQ("ABT11A", std::string(variant.begin(), variant.end()));
    EXPECT_EQ(231u, r.readAppVersion().number);
    EXPECT_EQ("07", r.readBoloVersion().text);
    const AbtPageInformation pages = r.readPageInfo();
    EXPECT_EQ(8, pages.pageSize);
    EXPECT_EQ(4, pages.pageCount);
    EXPECT_EQ(2, pages.firstPage);
    EXPECT_EQ(5, pages.lastPage);

    // EEPROM: written through to the file, read back at the address.
    EXPECT_EQ(0, r.writeEeprom(0x0029, {0x5A}));
    EXPECT_EQ(0, r.writeEeprom(0x0010, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ((Bytes{0x5A}), memory(0x0029, 1));
    EXPECT_EQ((Bytes{3, 4, 5}), r.readEeprom(0x0012, 3));
    EXPECT_EQ(1, r.writeEeprom(0xFFFF, {1, 2}));

    // Pages only in the boot loader without the signature.
    const Bytes page{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(r.testForBoloMode(0));
    EXPECT_EQ(1, r.writePage(2, page));
    EXPECT_EQ(0, r.enterBoloMode());
    EXPECT_EQ(0, r.setDisplayState(1, 5000));
    EXPECT_TRUE(r.testForBoloMode(0));
    EXPECT_EQ(1, r.writePage(2, page));
    EXPECT_EQ(0, r.clearApplicationSignature());
    EXPECT_EQ(1, r.exitBoloMode());
    EXPECT_EQ(0, r.writePage(3, page));
    EXPECT_EQ(1, r.writePage(6, page));
    EXPECT_EQ(page, r.readPage(0, 3, 8));
    EXPECT_EQ(page, memory(DisplayMemory::EEPROM_SIZE + 8, 8));
    EXPECT_EQ(0, r.setApplicationSignature());
    EXPECT_EQ(0, r.exitBoloMode());
    expectLine("karvex-display application started after 1 page writes");
    EXPECT_FALSE(r.testForBoloMode(0));

    EXPECT_EQ(0, r.writeSparePartNumber("4G0919604XY"));
    EXPECT_EQ("4G0919604XY", r.readSparePartNumber());
    EXPECT_EQ('9', r.readTRecord()[9]);
    EXPECT_EQ(0, m_Search.m_Count.load());
}

TEST_F(DisplayStandInTest, ErrorAnswersAndMalformedAnswersGiveCodeOne)
{
    startDisplay({"--error", "wDx", "--malformed", "vr"});
    AbtCanEventReceiver& r = *m_pReceiver;
    EXPECT_EQ(1, r.writeEeprom(0, {1}));
    EXPECT_EQ(1, r.setDisplayState(1, 0));
    EXPECT_EQ(1, r.enterBoloMode());
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { r.readAppVersion(); }, [&] { r.readEeprom(0, 4); }})
    {
        try
        {
            call();
            ADD_FAILURE() << "accepted";
        }
        catch (const CanswdlException& e)
        {
            EXPECT_EQ(1u, e.getCode());
        }
    }
    EXPECT_EQ(1, r.setApplicationSignature()); // only in the boot loader
}

TEST_F(DisplayStandInTest, ASilentOrLostFrameEndsByTheTimeOut)
{
    LogCapture capture;
    startDisplay({"--answer", "2", "--lose", "1"});
    AbtCanEventReceiver& r = *m_pReceiver;
    EXPECT_EQ(255, afterTimeOut([&] { return r.exitBoloMode(); }, "karvex-display lost frame 1"));
    EXPECT_TRUE(orv::test::eventually(
        [&]
        {
            for (const auto& event : capture->getEvents())
            {
                if (event.m_Message == "AbtCanEventReceiver lost event 134808600 with error 5.")
                {
                    return true;
                }
            }
            return false;
        }));
    EXPECT_EQ(0, r.exitBoloMode());
    const int code = afterTimeOut(
        [&]
        {
            try
            {
                r.readPageInfo();
            }
            catch (const CanswdlException& e)
            {
                return static_cast<int>(e.getCode());
            }
            return 0;
        },
        "karvex-display silent from frame 3");
    EXPECT_EQ(255, code);
}

TEST_F(DisplayStandInTest, AWholeModuleUpdateWritesEveryPageReadsItBackAndStartsTheApplication)
{
    LogCapture capture;
    startDisplay({"--app-version", "3.4"});
    const auto info = AbtCanDevice::getDeviceInfo(*m_pReceiver);
    EXPECT_EQ("DUABT1", info.getIdentifier().toString());
    ASSERT_EQ(2u, info.getModules().size());
    EXPECT_EQ(34u, info.getModules()[0].getVersion());
    EXPECT_EQ(2u, info.getModules()[0].getModuleType());
    EXPECT_EQ(9u, info.getModules()[1].getVersion());
    EXPECT_EQ(11u, info.getModules()[0].getHardwareIndex());

    AbtCanDevice::ReceiverPtr receiver(m_pReceiver.release());
    AbtCanDevice device(info, receiver);
    // Three pages and a half: the last page repeats the tail of the third.
    std::string image;
    for (int i = 0; i < 28; ++i)
    {
        image += static_cast<char>('a' + i % 26);
    }
    const std::string path = m_Directory.write("display.bin", image);
    orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker tracker;
    device.flash(path, "", recordOf(image, "CheckWrittenData"), tracker);
    expectLine("karvex-display application started after 4 page writes");

    Bytes expected(image.begin(), image.end());
    expected.insert(expected.end(), image.begin() + 20, image.begin() + 24);
    EXPECT_EQ(expected, memory(DisplayMemory::EEPROM_SIZE, 32));
    EXPECT_DOUBLE_EQ(100.0, tracker.getProgress().back());
    EXPECT_TRUE(std::is_sorted(tracker.getProgress().begin(), tracker.getProgress().end()));
    bool logged = false;
    for (const auto& event : capture->getEvents())
    {
        logged = logged || event.m_Message == "ABT firmware 34 was flashed successfully.";
    }
    EXPECT_TRUE(logged);
}

TEST_F(DisplayStandInTest, DiscoveryRegistersTheDisplayOnceAndTheWaitEndsAtOnce)
{
    LogCapture capture;
    startDisplay({});
    m_pReceiver.reset();
    orv::velmora::system::swdownload::device::GuardedDownloadDeviceList devices;
    orv::velmora::system::swdownload::utils::ZuruWorker worker("zuru.dsiDiagnosisMedia");
    auto manager = AbtManager::create(devices, &worker, &m_Unit, &m_Serializer);
    // A second attempt queued behind the first registers nothing more.
    manager->startTryInstantiateDevices();
    worker.start();
    const auto ended = [&]
    {
        for (const auto& event : capture->getEvents())
        {
            if (event.m_Message == "AbtManager::waitForDevices(): Waiting ends.")
            {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(orv::test::eventually(ended));
    worker.stop();
    const auto list = devices.getDownloadDevices();
    ASSERT_EQ(1, std::distance(list.begin(), list.end()));
    EXPECT_TRUE(list.getDevice("DUABT1"));
    int basic = 0;
    for (const auto& event : capture->getEvents())
    {
        basic += event.m_Message == "ABT device uses basic CAN protocol" ? 1 : 0;
    }
    EXPECT_EQ(1, basic);
}
