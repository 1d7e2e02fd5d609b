// The display's transport against the stand-in display process, over the stand-in bus
// manager: every basic command on its memory, and the ways the display misbehaves.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/can/AbtCanDevice.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/AbtEEpromService.h"
#include "devices/can/AbtManager.h"
#include "devices/can/IAbtDeviceSearch.h"
#include "devices/can/api/CanswdlException.h"
#include "files/checksum/CheckSumData.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "sim/display/DisplayMemory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace orv::velmora::system::swdownload::device::abt;
using orv::common::logging::LogCapture;
using orv::sim::display::DisplayMemory;
using orv::sim::standin::test::checkRecordOf;
using orv::test::ChildProgram;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::definitions::CanswdlException;
using Bytes = std::vector<uint8_t>;

namespace
{
// The thread a call that runs into a time-out runs on, for the fake time it waits on.
const char* const CALLER_THREAD = "test.display.call";
const char* const WORKER = "zuru.dsiDiagnosisMedia";
// An unanswered frame's time-out: the unit's own value, written here so that a change of it fails.
constexpr uint64_t FRAME_TIMEOUT_MS = 3000;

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
        EXPECT_TRUE(m_pDisplay->skipToLine(text)) << "no line " << text;
    }

    Bytes memory(size_t offset, size_t length) const
    {
        const std::string content = TemporaryDirectory::read(m_MemoryPath);
        return Bytes(content.begin() + static_cast<long>(offset),
                     content.begin() + static_cast<long>(offset + length));
    }

    // The call's result once the display has left its frame unanswered: the call ends when its
    // time-out passes, FRAME_TIMEOUT_MS after the frame left, and not before.
    template <typename F> auto afterTimeOut(F call, const std::string& lineBeforeTimeOut)
    {
        const uint64_t sent = m_Clock.nowMillis();
        auto result = orv::test::asyncNamed(CALLER_THREAD, call);
        expectLine(lineBeforeTimeOut);
        EXPECT_EQ("", orv::test::timeOutAt(m_Clock, CALLER_THREAD, sent, FRAME_TIMEOUT_MS,
                                           [&result] { return orv::test::isReady(result); }));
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
    device.flash(path, "", checkRecordOf(image, "CheckWrittenData"), tracker);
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
    orv::velmora::system::swdownload::utils::ZuruWorker worker(WORKER);
    auto manager = AbtManager::create(devices, &worker, &m_Unit, &m_Serializer);
    // A second attempt queued behind the first registers nothing more.
    manager->startTryInstantiateDevices();
    worker.start();
    // The extended probe first waits for a description this display never sends.
    const auto basicTried = [&]
    {
        for (const auto& event : capture->getEvents())
        {
            if (event.m_Message == "AbtManager::tryInstantiateBasicCanDevice()")
            {
                return true;
            }
        }
        return false;
    };
    orv::test::driveFakeTime(m_Clock, WORKER, 1000, basicTried, orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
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

namespace
{
// The answers of the EEPROM service, as the diagnosis service would send them.
struct RecordingSender : orv::velmora::system::swdownload::diagnosis::IAbtEepromAnswerSender
{
    void sendReadAbtAdaptionDataAck(const AdaptionValues& values) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Values.push_back(values);
    }
    void sendWriteAbtAdaptionDataAck(const AdaptionMask& written) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Written.push_back(written.getMask());
    }
    void sendReadAbtDataAck(uint16_t address, const std::vector<uint8_t>& data) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reads.emplace_back(address, data);
    }
    void sendWriteAbtDataAck(uint16_t address, uint16_t count) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Writes.emplace_back(address, count);
        }
        // Run once, taken out first: it may ask for the next answer.
        const std::function<void()> next = std::move(m_OnWriteAnswer);
        m_OnWriteAnswer = nullptr;
        if (next)
        {
            next();
        }
    }
    size_t answers() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Values.size() + m_Written.size() + m_Reads.size() + m_Writes.size();
    }

    mutable std::mutex m_Mutex; // guards the lists
    std::vector<AdaptionValues> m_Values;
    std::vector<uint8_t> m_Written;
    std::vector<std::pair<uint16_t, Bytes>> m_Reads;
    std::vector<std::pair<uint16_t, uint16_t>> m_Writes;
    std::function<void()> m_OnWriteAnswer; // run by the next write answer; set before its request
};
} // namespace

TEST_F(DisplayStandInTest, EepromAndAdaptionValuesAreReadAndWrittenOneRequestAtATime)
{
    using Values = AbtEEpromService::AdaptionValues;
    startDisplay({});
    RecordingSender sender;
    orv::velmora::system::swdownload::utils::ZuruWorker worker("zuru.abtEepromService");
    AbtEEpromService service(AbtCanDevice::ReceiverPtr(m_pReceiver.release()), &worker);
    const auto answered = [&](size_t count)
    { return orv::test::eventually([&] { return sender.answers() == count; }); };

    // All four values written, then read back at their addresses.
    Values values;
    Bytes ambient{1, 2, 3, 4, 5, 6};
    Bytes unit{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    values.setDimmingAmbientIlluminationAbt(ambient.data());
    values.setDimmingIlluminationForDisplayUnit(unit.data());
    values.setPHmiDisplay(0x33);
    values.setPDampingDisplay(0x44);
    values.setMask(0x0F);
    service.writeAdaptionData(values, &sender);
    // Refused while the write is pending, whatever the kind.
    EXPECT_THROW(
        try { service.readEEProm(0, 1, &sender); } catch (const std::runtime_error& e) {
            EXPECT_STREQ("illegal asynchronous call of readEEProm", e.what());
            throw;
        },
        std::runtime_error);
    worker.start();
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(0x0F, sender.m_Written.at(0));
    EXPECT_EQ(unit, memory(0x0000, 12));
    EXPECT_EQ(ambient, memory(0x0010, 6));
    EXPECT_EQ(Bytes{0x33}, memory(0x0020, 1));
    EXPECT_EQ(Bytes{0x44}, memory(0x0029, 1));

    AbtEEpromService::AdaptionMask ask;
    ask.setMask(0x0D);
    service.readAdaptionData(ask, &sender);
    ASSERT_TRUE(answered(2));
    const Values& read = sender.m_Values.at(0);
    EXPECT_EQ(0x0D, read.getMask());
    Bytes got(12);
    read.getDimmingAmbientIlluminationAbt(got.data());
    EXPECT_EQ(ambient, Bytes(got.begin(), got.begin() + 6));
    read.getDimmingIlluminationForDisplayUnit(got.data());
    EXPECT_NE(unit, got); // not asked for: the default
    EXPECT_EQ(0x33, read.getPHmiDisplay());
    EXPECT_EQ(0x44, read.getPDampingDisplay());

    // Raw: 300 bytes in chunks of at most 128, and a range past the last address.
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    service.writeEEProm(0x0100, data, &sender);
    ASSERT_TRUE(answered(3));
    EXPECT_EQ((std::pair<uint16_t, uint16_t>(0x0100, 300)), sender.m_Writes.at(0));
    service.readEEProm(0x0100, 300, &sender);
    ASSERT_TRUE(answered(4));
    EXPECT_EQ(data, sender.m_Reads.at(0).second);
    service.readEEProm(0xFFF0, 0x20, &sender);
    ASSERT_TRUE(answered(5));
    EXPECT_TRUE(sender.m_Reads.at(1).second.empty());
    // A tester asking again as soon as it has the answer is served.
    std::atomic<bool> refused{false};
    sender.m_OnWriteAnswer = [&]
    {
        try
        {
            service.readEEProm(0x0100, 2, &sender);
        }
        catch (const std::runtime_error&)
        {
            refused = true;
        }
    };
    service.writeEEProm(0x0010, {}, &sender);
    ASSERT_TRUE(orv::test::eventually([&] { return sender.answers() == 7 || refused; }));
    EXPECT_FALSE(refused);
    EXPECT_EQ((std::pair<uint16_t, uint16_t>(0x0010, 0)), sender.m_Writes.at(1));
    EXPECT_EQ((Bytes{data[0], data[1]}), sender.m_Reads.at(2).second);
    worker.stop();
}

TEST_F(DisplayStandInTest, FailedEepromWritesAndReadsAnswerAsFailed)
{
    startDisplay({"--error", "w", "--malformed", "r"});
    RecordingSender sender;
    orv::velmora::system::swdownload::utils::ZuruWorker worker("zuru.abtEepromService");
    AbtEEpromService service(AbtCanDevice::ReceiverPtr(m_pReceiver.release()), &worker);
    worker.start();
    service.writeEEProm(0x0020, Bytes(200, 1), &sender);
    ASSERT_TRUE(orv::test::eventually([&] { return sender.answers() == 1; }));
    EXPECT_EQ((std::pair<uint16_t, uint16_t>(0x0020, 0)), sender.m_Writes.at(0));
    AbtEEpromService::AdaptionMask ask;
    ask.setMask(0x03);
    service.readAdaptionData(ask, &sender);
    ASSERT_TRUE(orv::test::eventually([&] { return sender.answers() == 2; }));
    EXPECT_EQ(0, sender.m_Values.at(0).getMask());
    worker.stop();

    // Without a transport every request is answered at once, and nothing is queued.
    AbtEEpromService none(AbtCanDevice::ReceiverPtr(), &worker);
    none.readEEProm(5, 3, &sender);
    none.writeEEProm(5, {1}, &sender);
    none.writeAdaptionData(AbtEEpromService::AdaptionValues(), &sender);
    none.readAdaptionData(ask, &sender);
    EXPECT_EQ(6u, sender.answers());
    EXPECT_EQ(0x0A, sender.m_Values.at(1).getPHmiDisplay());
}

TEST_F(DisplayStandInTest, AFailedTransferIsRepeatedOnceThenTheDisplayReturnsToItsApplication)
{
    startDisplay({"--error", "W"});
    const auto info = AbtCanDevice::getDeviceInfo(*m_pReceiver);
    AbtCanDevice device(info, AbtCanDevice::ReceiverPtr(m_pReceiver.release()));
    const std::string path = m_Directory.write("display.bin", std::string(8, 'x'));
    orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker tracker;
    try
    {
        device.flash(path, "", checkRecordOf(std::string(8, 'x')), tracker);
        ADD_FAILURE() << "flashed";
    }
    catch (const CanswdlException& e)
    {
        EXPECT_EQ(1u, e.getCode());
    }
    // The signature set again and the application started, without a page written.
    expectLine("karvex-display application started after 0 page writes");
}

// The image comes from the medium: one that is no regular file reached without a link fails
// the module before the display hears of it; the display takes the next good image as ever.
TEST_F(DisplayStandInTest, AnImageThatIsNoRegularFileIsRefusedBeforeTheDisplayHearsOfIt)
{
    using orv::test::HostileEntry;
    startDisplay({});
    const auto info = AbtCanDevice::getDeviceInfo(*m_pReceiver);
    AbtCanDevice device(info, AbtCanDevice::ReceiverPtr(m_pReceiver.release()));
    const std::string image(8, 'x');
    const std::string secret = m_Directory.write("unit/secret", image);
    const std::string path = m_Directory.file("medium/display.bin");
    const Bytes before = memory(0, DisplayMemory::EEPROM_SIZE + 32);
    orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker tracker;
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        if (!HostileEntry::make(kind, path, secret, m_Directory.file("unit")))
        {
            continue;
        }
        try
        {
            device.flash(path, "", checkRecordOf(image), tracker);
            ADD_FAILURE() << "flashed";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(0u, std::string(e.what()).rfind("cannot read " + path + ": ", 0)) << e.what();
        }
    }
    EXPECT_EQ(before, memory(0, DisplayMemory::EEPROM_SIZE + 32));
    device.flash(m_Directory.write("medium/good.bin", image), "", checkRecordOf(image), tracker);
    expectLine("karvex-display application started after 1 page writes");
}

namespace
{
using orv::test::Tampering;

// The pages the display holds after a transfer of image with pages of pageSize bytes: a short
// last page repeats the bytes of the page before it (zeros without one).
Bytes pagesOf(const std::string& image, size_t pageSize)
{
    Bytes pages;
    Bytes buffer(pageSize, 0);
    for (size_t offset = 0; offset < image.size(); offset += pageSize)
    {
        const size_t chunk = std::min(pageSize, image.size() - offset);
        std::copy_n(image.begin() + static_cast<long>(offset), chunk, buffer.begin());
        pages.insert(pages.end(), buffer.begin(), buffer.end());
    }
    return pages;
}

class DisplayTamperingTest : public DisplayStandInTest,
                             public ::testing::WithParamInterface<std::tuple<Tampering, const char*>>
{
};
} // namespace

// What the display is sent is the image that passed its check, read once: a tail after the
// signed bytes, the file rewritten in place or replaced by a rename once it was checked change
// none of its pages, neither in the transfer nor in the transfer repeated after a failure, and
// under CheckWrittenData the pages read back are compared with those same bytes.
TEST_P(DisplayTamperingTest, TheDisplayHoldsExactlyTheSignedImage)
{
    const Tampering how = std::get<0>(GetParam());
    const std::string checkType = std::get<1>(GetParam());
    // The second page's write and its repeat are refused: the first transfer fails after one
    // page, and the second starts again from the first page.
    startDisplay({"--error", "W", "--error-window", "2,2"});
    const auto info = AbtCanDevice::getDeviceInfo(*m_pReceiver);
    AbtCanDevice device(info, AbtCanDevice::ReceiverPtr(m_pReceiver.release()));
    const std::string image = "signed display image"; // 20 bytes: two pages and a half
    const std::string path = m_Directory.write("medium/display.bin", image);
    const Bytes untouched = memory(DisplayMemory::EEPROM_SIZE, 32);
    orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker tracker;
    bool done = false;
    if (how == Tampering::Tail)
    {
        orv::test::tamper(path, how, "APPENDED PAGE");
    }
    else
    {
        // At the first step reported: the check is over, no page is sent yet.
        tracker.setProgressHook(
            [&](double)
            {
                if (!done)
                {
                    done = true;
                    orv::test::tamper(path, how, std::string(32, 'Z'));
                }
            });
    }
    device.flash(path, "", checkRecordOf(image, checkType), tracker);
    expectLine("karvex-display application started after 4 page writes");

    Bytes expected = pagesOf(image, 8);
    expected.insert(expected.end(), untouched.begin() + static_cast<long>(expected.size()), untouched.end());
    EXPECT_EQ(expected, memory(DisplayMemory::EEPROM_SIZE, 32));
    EXPECT_DOUBLE_EQ(100.0, tracker.getProgress().back());
}

INSTANTIATE_TEST_SUITE_P(Tamperings, DisplayTamperingTest,
                         ::testing::Combine(::testing::ValuesIn(orv::test::ALL_TAMPERINGS),
                                            ::testing::Values("CheckReadData", "CheckWrittenData")),
                         [](const ::testing::TestParamInfo<std::tuple<Tampering, const char*>>& info) {
                             return std::string(orv::test::nameOf(std::get<0>(info.param))) +
                                    std::get<1>(info.param);
                         });

// An image that does not match its record fails the module before the display hears of it,
// whatever the check type but skip; under skip the display gets the file as it is, but never
// a byte past the record's size.
TEST_F(DisplayStandInTest, AnImageThatDiffersFromItsRecordIsNeverSent)
{
    startDisplay({});
    const auto info = AbtCanDevice::getDeviceInfo(*m_pReceiver);
    AbtCanDevice device(info, AbtCanDevice::ReceiverPtr(m_pReceiver.release()));
    const std::string image = "signed display image";
    const std::string changed = "SIGNED display image";
    struct Case
    {
        const char* checkType;
        std::string onMedium;
        bool flashed;
    } cases[] = {
        {"CheckReadData", changed, false},
        {"CheckWrittenData", changed, false},
        {"CheckReadData", image.substr(0, 12), false},
        {"CheckWrittenData", image.substr(0, 12), false},
        {"skip", changed + "APPENDED", true}, // last: the display's pages change
    };
    orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker tracker;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.checkType) + " " + c.onMedium);
        const Bytes before = memory(0, DisplayMemory::EEPROM_SIZE + 32);
        const std::string path = m_Directory.write("medium/display.bin", c.onMedium);
        if (!c.flashed)
        {
            EXPECT_THROW(device.flash(path, "", checkRecordOf(image, c.checkType), tracker),
                         std::runtime_error);
            EXPECT_EQ(before, memory(0, DisplayMemory::EEPROM_SIZE + 32));
            continue;
        }
        device.flash(path, "", checkRecordOf(image, c.checkType), tracker);
        expectLine("karvex-display application started after 3 page writes");
        Bytes expected = pagesOf(changed, 8);
        expected.insert(expected.end(), before.begin() + DisplayMemory::EEPROM_SIZE + 24, before.end());
        EXPECT_EQ(expected, memory(DisplayMemory::EEPROM_SIZE, 32));
    }
}
