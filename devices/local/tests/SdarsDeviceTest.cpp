// The SDARS tuner device and its event receiver against a fake bus: registration by firmware
// version, the choice of firmware files, and whole updates on the fake clock.
#include "devices/local/SdarsDevice.h"

#include "bus/testsupport/FakeBus.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/SdarsUpdateEventReceiver.h"
#include "files/checksum/CheckSumData.h"
#include "metainfo/testsupport/TestFiles.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/common/utils/FileUtils.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/MediumTampering.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::common::types::SmartPtr;
using orv::communication::testsupport::FakeBus;
using orv::radio::core::common::sdars::update::DeviceState;
using orv::radio::core::common::sdars::update::UpdateResult;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::GuardedDownloadDeviceList;
using orv::velmora::system::swdownload::device::IDefaultDownloadDevice;
using orv::velmora::system::swdownload::device::SdarsDevice;
using orv::velmora::system::swdownload::device::SdarsDeviceStateEvent;
using orv::velmora::system::swdownload::device::SdarsProgressEvent;
using orv::velmora::system::swdownload::device::SdarsResultEvent;
using orv::velmora::system::swdownload::device::SdarsUpdateEventReceiver;
using orv::velmora::system::swdownload::device::SdarsUpdateEvents;
using orv::velmora::system::swdownload::device::SdarsVersionEvent;
using orv::velmora::system::swdownload::metainfo::test::TestFiles;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::progress::ZuruAbortedException;
using Events = SdarsUpdateEvents;
using orv::test::Tampering;

namespace
{
// A version holds one part per byte: major 10 is 0x0A, minor 16 is 0x10 and patch 4 is 0x04.
// Versions can therefore be compared as plain numbers, and adding 0x100 raises the minor part by
// one.
const uint32_t V10_16_4 = 0xA1004;
// The thread the test runs the device's calls on, for the fake time they wait on.
const char* const CALLER_THREAD = "test.sdars.call";

class CountingObserver : public GuardedDownloadDeviceList::IDeviceListObserver
{
public:
    // Counts the changes without looking at the list. The counter is atomic because the tests poll
    // it while the change may be reported from another thread.
    void deviceListChanged(const GuardedDownloadDeviceList&) override { ++m_Count; }
    std::atomic<int> m_Count{0};
};

// Counts the events that have this level and contain the fragment, for checks that a line was
// logged exactly once, which contains() cannot tell.
size_t countOf(const LogCapture& capture, uint32_t level, const std::string& fragment)
{
    size_t count = 0;
    for (const orv::common::logging::LogEvent& event : capture->getEvents())
    {
        count += event.m_Level == level && event.m_Message.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

class SdarsDeviceTest : public ::testing::Test
{
protected:
    // The device is reached in two ways: m_pDevice gives the tests the methods of SdarsDevice
    // itself, and m_Device hands the same object to the receiver through its interface. The
    // fixture does not delete the raw pointer.
    SdarsDeviceTest()
        : m_pDevice(new SdarsDevice("sdars", &m_Bus.m_Client)), m_Device(m_pDevice),
          m_Receiver(m_Device, &m_Registry, &m_Bus.m_Client, &m_Bus.m_Serializer)
    {
        m_Registry.addObserver(&m_Observer, nullptr);
    }
    // The observer is declared after the registry and so is destroyed before it. Taking it out
    // here keeps the registry from holding a pointer to an object that is gone.
    ~SdarsDeviceTest() override { m_Registry.removeObserver(&m_Observer); }

    void version(uint32_t value)
    {
        m_Bus.deliver(SdarsVersionEvent(Events::ORVEVENT_SDARS_UPDATE_VERSION, value));
    }
    void progress(unsigned short value)
    {
        m_Bus.deliver(SdarsProgressEvent(Events::ORVEVENT_SDARS_UPDATE_PROGRESS, value));
    }
    // Takes a plain number, so a test can also send a result the device does not know, such as 7.
    // A result of 0 means success.
    void result(uint8_t value)
    {
        m_Bus.deliver(
            SdarsResultEvent(Events::ORVEVENT_SDARS_UPDATE_RESULT, static_cast<UpdateResult::e>(value)));
    }
    // The folder the next start event names, once it was sent as the count-th.
    std::string started(size_t count)
    {
        const auto frames = m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START, count);
        if (frames.size() < count)
        {
            return "<none>";
        }
        orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(frames[count - 1]);
        std::string path;
        payload >> path;
        return path;
    }

    // An archive that unpacks its files into the firmware folder.
    static std::string archive(const std::vector<std::string>& names)
    {
        // The tree is a copy of the unit's folders below the medium. Packing "orv" from inside it
        // gives entries such as orv/var/swdownload/sdars/a.bin, without the tree's own path, so
        // they unpack to the firmware folder. Nothing here empties the tree: a second call in the
        // same test packs the earlier files as well.
        const std::string tree = "/media/sdars/tree";
        const std::string folder = tree + SdarsDevice::FIRMWARE_BASE_DIR;
        for (const std::string& name : names)
        {
            // Each file's content contains its own name, so a test can tell from the bytes which
            // file it is reading.
            TestFiles::write(folder + "/" + name, "firmware " + name, 0644);
        }
        TestFiles::run("tar", {"-czf", "/media/sdars/fw.tar.gz", "--format=ustar", "-C", tree, "orv"});
        return "/media/sdars/fw.tar.gz";
    }

    static CheckSumData record(const std::string& content)
    {
        // Computed from the bytes given, so the record fits an archive as long as the archive
        // holds exactly those bytes.
        return orv::sim::standin::test::checkRecordOf(content);
    }

    // Moves fake time on in steps while the device's call waits on it, until done.
    void advanceUntil(const std::function<bool()>& done, uint64_t step)
    {
        orv::test::driveFakeTime(m_Clock, CALLER_THREAD, step, done, orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
    }

    // Runs a whole flash on the named thread and turns its end into a text: "<no error>", the
    // message, or the message after "aborted: " for the user's abort or a run-out retry limit. The
    // source is captured by value because this method returns while the call is still running.
    std::future<std::string> update(const std::string& source)
    {
        return orv::test::asyncNamed(CALLER_THREAD,
                                     [this, source]
                                     {
                                         try
                                         {
                                             // The record is made from what the file holds at this
                                             // moment. A test that changes the archive after
                                             // signing cannot use this helper and has to pass its
                                             // own record.
                                             m_pDevice->flash(source, "", record(TestFiles::read(source)),
                                                              m_Tracker);
                                         }
                                         catch (const ZuruAbortedException& e)
                                         {
                                             // This handler stands before the general one, so that
                                             // an abort keeps its mark and is not reported like an
                                             // ordinary error.
                                             return std::string("aborted: ") + e.what();
                                         }
                                         catch (const std::exception& e)
                                         {
                                             return std::string(e.what());
                                         }
                                         return std::string("<no error>");
                                     });
    }

    std::string runOut(std::future<std::string>& update, uint64_t step)
    {
        // Waiting for 0 ms only asks whether the call has ended, so the question itself does not
        // block while the clock is being moved.
        advanceUntil([&update]
                     { return update.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                     step);
        return update.get();
    }

    // The order of the members matters: the device is built with the bus client and the receiver
    // with the device, the registry and the bus. As they are destroyed in reverse, the clock and
    // the bus outlive the objects that use them.
    FakeClock m_Clock;
    FakeBus m_Bus;
    GuardedDownloadDeviceList m_Registry;
    CountingObserver m_Observer;
    SdarsDevice* m_pDevice;
    SmartPtr<IDefaultDownloadDevice> m_Device;
    SdarsUpdateEventReceiver m_Receiver;
    FakeDownloadStatusTracker m_Tracker{"sdarsfirmware"};
};
} // namespace

TEST_F(SdarsDeviceTest, RegistersOnceFromTheFirstVersionOf10_16_4AndQueuesEveryReport)
{
    // This is 10.16.3, one step below the first version that is accepted, so this report must not
    // register the device.
    version(V10_16_4 - 1);
    m_Bus.deliver(
        SdarsDeviceStateEvent(Events::ORVEVENT_SDARS_UPDATE_DEVICE_STATE, static_cast<DeviceState::e>(3)));
    version(V10_16_4);
    // 10.17.4 would be accepted as well, but the device is already in the list. The count of 1
    // below shows that it is not added again.
    version(V10_16_4 + 0x100);
    ASSERT_TRUE(orv::test::eventually([this] { return m_Observer.m_Count.load() >= 1; }));

    // The queued reports answer the version questions in turn: the first stays, as it is not 0.
    const auto versions = m_pDevice->getCurrentSwVersions();
    // The assertion comes first because the next lines read the first element.
    ASSERT_EQ(1u, versions.size());
    EXPECT_EQ(V10_16_4 - 1, versions[0].getVersion());
    EXPECT_EQ("sdarsfirmware", versions[0].getModuleName());
    EXPECT_EQ(1u, versions[0].getHardwareIndex());
    EXPECT_EQ(2u, versions[0].getModuleType());
    EXPECT_EQ(1, m_Observer.m_Count.load());
    EXPECT_TRUE(m_Registry.getDownloadDevices().getDevice("sdars"));
    // One question was enough, although its answer had been queued before it was sent.
    EXPECT_EQ(1u, m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_GET_VERSION).size());
}

TEST_F(SdarsDeviceTest, AnOlderTunerIsNeverRegistered)
{
    // A report of 0 does not count as a version, so the poll below repeats the question until
    // 10.16.3 is given back.
    version(0);
    version(V10_16_4 - 1);
    ASSERT_TRUE(orv::test::eventually(
        [this]
        {
            const auto versions = m_pDevice->getCurrentSwVersions();
            return !versions.empty() && versions[0].getVersion() == V10_16_4 - 1;
        }));
    // Checked after the later of the two reports was seen, so the zero is not just a registration
    // that has yet to happen.
    EXPECT_EQ(0, m_Observer.m_Count.load());
    EXPECT_FALSE(m_Registry.getDownloadDevices().getDevice("sdars"));
}

TEST_F(SdarsDeviceTest, VersionsOfFileNames)
{
    const struct
    {
        const char* name;
        uint32_t version; // 0xFFFFFFFF: malformed
    } cases[] = {
        {"/d/tuner_v10.16.4.bin", V10_16_4},
        {"/d/t_v1.2.bin", 0x10200},
        {"/d/t_v1-2-3.bin", 0x10203},
        {"/d/t_v1.300.0.bin", (1u << 16) | (300u << 8)},
        {"/d/t_v.bin", 0},
        {"/d/t_vabc.bin", 0},
        {"/d/t_v1.2.3.4.bin", 0xFFFFFFFF},
        {"/d/t.bin", 0xFFFFFFFF},
        {"/d/x.bin_v1", 0xFFFFFFFF},
        {"/d/t_v1.2.3", 0xFFFFFFFF},
    };
    // The version stands between "_v" and ".bin", with "." or "-" between its parts. Missing parts
    // count as 0, so 1.2 gives 0x10200, and text without digits gives 0. More than three parts, no
    // "_v" or no ".bin" behind it are malformed. A part is not limited to one byte: 300 << 8 is
    // 0x12C00, which combined with major 1 stays 0x12C00.
    for (const auto& c : cases)
    {
        if (c.version == 0xFFFFFFFF)
        {
            try
            {
                SdarsDevice::versionOfFileName(c.name);
                // Reached only if no exception came. It records the failure and lets the other
                // names be checked.
                ADD_FAILURE() << c.name;
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string("malformed firmware file name: ") + c.name, e.what());
            }
        }
        else
        {
            EXPECT_EQ(c.version, SdarsDevice::versionOfFileName(c.name)) << c.name;
        }
    }
}

TEST_F(SdarsDeviceTest, ChoosesEveryNewerFileOrElseTheNewest)
{
    const std::vector<std::string> files = {"a_v10.17.0.bin", "a_v10.16.3.bin", "a_v10.16.5.bin"};
    m_pDevice->setFirmwareVersion(V10_16_4);
    std::vector<std::string> chosen = files;
    // Works on the list in place: it removes what is not wanted and sorts the rest from old to
    // new. 10.16.3 goes, and 10.16.5 comes before 10.17.0, the order in which an update sends
    // them.
    m_pDevice->filterFirmwareFiles(chosen);
    EXPECT_EQ((std::vector<std::string>{"a_v10.16.5.bin", "a_v10.17.0.bin"}), chosen);

    // 0xA1100 is 10.17.0, the newest file's own version. No file is newer now, so the newest one
    // is kept alone and the list does not become empty.
    m_pDevice->setFirmwareVersion(0xA1100);
    chosen = files;
    m_pDevice->filterFirmwareFiles(chosen);
    EXPECT_EQ((std::vector<std::string>{"a_v10.17.0.bin"}), chosen);
    // With the version set by hand, the device has no reason to ask the tuner for it.
    EXPECT_TRUE(m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_GET_VERSION).empty());
}

TEST_F(SdarsDeviceTest, WaitingForASilentTunerEndsAfterItsTimeWithWholeQueries)
{
    const uint64_t start = m_Clock.nowMillis();
    // The argument is in seconds, the clock in milliseconds: 10 s are the 10000 checked below. The
    // call runs on the named thread because the clock is moved for the waits of that thread.
    std::future<bool> ready =
        orv::test::asyncNamed(CALLER_THREAD, [this] { return m_pDevice->waitForReady(10); });
    advanceUntil(
        [&ready] { return ready.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 100);
    EXPECT_FALSE(ready.get());
    EXPECT_GE(m_Clock.nowMillis() - start, 10000u);
    // A running query is never cut short: three requests each.
    const size_t requests = m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_GET_VERSION).size();
    EXPECT_GE(requests, 3u);
    // A query sends its request three times before it gives up, so a remainder would mean that one
    // was stopped halfway. For this reason the wait may also last somewhat longer than its 10 s.
    EXPECT_EQ(0u, requests % 3);
    std::future<bool> answered =
        std::async(std::launch::async, [this] { return m_pDevice->waitForReady(10); });
    // The report is sent only after the new question has gone out, so it answers a wait that is
    // under way. The clock is not moved in this part, so the call needs no thread name.
    ASSERT_EQ(requests + 1, m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_GET_VERSION, requests + 1).size());
    version(V10_16_4);
    EXPECT_TRUE(answered.get());
}

TEST_F(SdarsDeviceTest, AnUpdateSendsTheNewerFilesInOrderWithTheirProgress)
{
    LogCapture capture;
    m_pDevice->setFirmwareVersion(V10_16_4);
    const std::string source = archive({"tuner_v10.16.3.bin", "tuner_v10.17.0.bin", "tuner_v10.16.5.bin"});
    // A link in the archive named like a firmware file is never handed to the radio service.
    TestFiles::run("ln",
                   {"-s", "tuner_v10.16.5.bin", "/media/sdars/tree/orv/var/swdownload/sdars/link_v99.bin"});
    // Packs the tree a second time, now with the link in it, and replaces the archive written
    // before.
    TestFiles::run("tar", {"-czf", source, "--format=ustar", "-C", "/media/sdars/tree", "orv"});
    std::future<std::string> running = update(source);

    // The start event names a file by its path on the unit with the network prefix in front, which
    // is how the radio service is told to find it.
    const std::string folder = std::string(Events::NETWORK_PREFIX) + SdarsDevice::FIRMWARE_BASE_DIR;
    // 10.16.5 goes first although it was packed last, and 10.16.3 is left out as older than the
    // installed 10.16.4.
    EXPECT_EQ(folder + "/tuner_v10.16.5.bin", started(1));
    progress(50);
    progress(100);
    result(0);
    // The four pauses after a file that is not the last run on the fake clock; time moves
    // only once the result was taken, so no wait for a message runs out meanwhile.
    ASSERT_TRUE(
        orv::test::eventually([&capture] { return capture->contains("flash - update successful!"); }));
    // An update that ended early ends the wait as well, and the check below names it.
    advanceUntil(
        [this, &running]
        {
            return m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).size() >= 2 ||
                   running.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        SdarsDevice::STEP_PAUSE_MS);
    EXPECT_EQ(folder + "/tuner_v10.17.0.bin", started(2));
    progress(40);
    progress(100);
    result(0);
    EXPECT_EQ("<no error>", running.get());

    // Each of the two files has half of the scale. In the first half 4 points are kept for the
    // pauses: 50 gives 25 - 4 = 21 and 100 gives 50 - 4 = 46, then each pause adds one up to 50.
    // The last file has no pauses: 40 gives 50 + 20 = 70 and 100 gives 100.
    EXPECT_EQ((std::vector<double>{21, 46, 47, 48, 49, 50, 70, 100}), m_Tracker.getProgress());
    EXPECT_EQ(2u, m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).size());
    // The unpacked files are removed once the update is over; the tests of failed updates check
    // the same.
    EXPECT_FALSE(orv::common::utils::isDirectory(SdarsDevice::FIRMWARE_BASE_DIR));
    EXPECT_EQ(1u, countOf(capture, 4, "skipping firmware entry"));
}

TEST_F(SdarsDeviceTest, ASilentOrFailingRadioServiceOrTheUsersAbortEndsTheUpdate)
{
    m_pDevice->setFirmwareVersion(V10_16_4);
    const std::string source = archive({"tuner_v10.16.5.bin", "tuner_v10.17.0.bin"});
    {
        LogCapture capture;
        std::future<std::string> running = update(source);
        ASSERT_NE("<none>", started(1));
        // Nobody answers the start event, so each wait for a message ends by the fake clock. When
        // the retries are used up, the update ends with the same exception as an abort by the
        // user.
        EXPECT_EQ("aborted: Download was aborted", runOut(running, 1000));
        for (const char* retry : {"Retry 3", "Retry 2", "Retry 1"})
        {
            EXPECT_EQ(1u, countOf(capture, 4, std::string("Update of SDARS device failed - ") + retry));
        }
        EXPECT_EQ(1u, countOf(capture, 5, "flash - Retry limit reached!"));
        // A retry only waits again. The start event is not repeated, so the radio service is asked
        // once to load the file.
        EXPECT_EQ(1u, m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).size());
        EXPECT_FALSE(orv::common::utils::isDirectory(SdarsDevice::FIRMWARE_BASE_DIR));
    }
    // started(1) counts from the last clearing. Without this it would find the frame of the update
    // before and the reports would be sent too early.
    m_Bus.clearSent();
    std::future<std::string> running = update(source);
    ASSERT_NE("<none>", started(1));
    // A state report resets the retries; then the failure ends the update without the next file.
    m_Bus.deliver(
        SdarsDeviceStateEvent(Events::ORVEVENT_SDARS_UPDATE_DEVICE_STATE, static_cast<DeviceState::e>(1)));
    result(7);
    // Ends without any movement of the clock: the result itself stops the update, and no retry
    // follows.
    EXPECT_EQ("Unknown Error during SDARS Update!", running.get());
    EXPECT_EQ(1u, m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).size());
    EXPECT_FALSE(orv::common::utils::isDirectory(SdarsDevice::FIRMWARE_BASE_DIR));

    // The user's abort is seen before the next wait for a message, after a progress report.
    m_Bus.clearSent();
    m_Tracker.abortAfterQueries(1);
    running = update(source);
    ASSERT_NE("<none>", started(1));
    progress(10);
    EXPECT_EQ("aborted: Download was aborted", running.get());
    EXPECT_EQ(1u, m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).size());
    EXPECT_FALSE(orv::common::utils::isDirectory(SdarsDevice::FIRMWARE_BASE_DIR));
}

TEST_F(SdarsDeviceTest, AnArchiveWithoutFirmwareFilesFails)
{
    m_pDevice->setFirmwareVersion(V10_16_4);
    // The archive is well formed and holds the folder above the firmware folder, but no firmware
    // file. The failure therefore comes from the missing files and not from the unpacking.
    TestFiles::makeFolders("/media/sdars/other/orv/var/swdownload");
    TestFiles::run("tar",
                   {"-czf", "/media/sdars/none.tar.gz", "--format=ustar", "-C", "/media/sdars/other", "orv"});
    std::future<std::string> running = update("/media/sdars/none.tar.gz");
    EXPECT_EQ("no firmware updates found", running.get());
    EXPECT_TRUE(m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).empty());
}

// The archive unpacks below the unit's root: an entry anywhere but in the firmware folder
// fails the module before anything of it is written, and the radio service hears nothing.
TEST_F(SdarsDeviceTest, AnArchiveEntryOutsideTheFirmwareFolderFailsTheModule)
{
    m_pDevice->setFirmwareVersion(V10_16_4);
    // Files that already exist at two of the places the entries aim at. The end of the test reads
    // them again to see that none of the archives replaced them.
    TestFiles::write("/tmp/karvex-sdars-test", "kept", 0644);
    TestFiles::write("/orv/etc/fenu_keys/key", "kept", 0644);
    const struct
    {
        const char* entry;   // the entry's name in the archive
        const char* written; // where the entry would land, from the unit's root
        const char* error;
    } cases[] = {
        {"tmp/karvex-sdars-test", "/tmp/karvex-sdars-test",
         "tar entry outside its folder: tmp/karvex-sdars-test"},
        {"orv/etc/fenu_keys/key", "/orv/etc/fenu_keys/key",
         "tar entry outside its folder: orv/etc/fenu_keys/key"},
        {"/orv/etc/fenu_keys/key", "/orv/etc/fenu_keys/key",
         "tar entry outside its folder: orv/etc/fenu_keys/key"},
        {"orv/var/swdownload/sdars.bin", "/orv/var/swdownload/sdars.bin",
         "tar entry outside its folder: orv/var/swdownload/sdars.bin"},
        {"etc/shadow", "/etc/shadow", "tar entry outside its folder: etc/shadow"},
        {"../x", "/x", "tar entry leaves the output directory: ../x"},
        {"orv/var/swdownload/sdars/../../../etc/x", "/orv/etc/x",
         "tar entry leaves the output directory: orv/var/swdownload/sdars/../../../etc/x"},
    };
    // A leading "/" is dropped before the name is judged, so the second and third case give the
    // same message. sdars.bin shows that the folder must match as a whole name and not as the
    // start of a longer one. Names with ".." are refused with a message of their own, even when
    // they begin inside the firmware folder.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entry);
        // Removes the files of the case before, so each archive is packed from a fresh folder.
        TestFiles::run("rm", {"-rf", "/media/sdars/hostile"});
        // A file with a plain name; tar renames it to the entry under test while packing. Its
        // content is the mark that the check below looks for.
        TestFiles::write("/media/sdars/hostile/evil", "evil", 0644);
        TestFiles::write("/media/sdars/hostile/orv/var/swdownload/sdars/tuner_v10.17.0.bin", "firmware",
                         0644);
        // The names as they stand in the archive, leading "/" and ".." steps kept.
        TestFiles::run("tar",
                       {"-czf", "/media/sdars/hostile.tar.gz", "--format=ustar", "--absolute-names",
                        "--transform", std::string("s,^evil$,") + c.entry + ",", "-C", "/media/sdars/hostile",
                        "--no-recursion", "orv/var/swdownload/sdars/tuner_v10.17.0.bin", "evil"});
        std::future<std::string> running = update("/media/sdars/hostile.tar.gz");
        EXPECT_EQ(c.error, running.get());
        // Mere existence proves nothing, as files such as /etc/shadow may be there anyway. The
        // content tells whether the entry was written.
        EXPECT_FALSE(std::filesystem::exists(c.written) && TestFiles::read(c.written) == "evil");
        EXPECT_TRUE(m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).empty());
        // The valid firmware file comes first in the archive, so this also shows that it was not
        // left behind when the second entry was refused.
        EXPECT_FALSE(orv::common::utils::isDirectory(SdarsDevice::FIRMWARE_BASE_DIR));
    }
    EXPECT_EQ("kept", TestFiles::read("/tmp/karvex-sdars-test"));
    EXPECT_EQ("kept", TestFiles::read("/orv/etc/fenu_keys/key"));
}

// The archive is a file of the medium: one that is no regular file reached without a link fails
// the module at once, nothing is unpacked, and the radio service hears nothing.
TEST_F(SdarsDeviceTest, AnArchiveThatIsNoRegularFileFailsTheModule)
{
    using orv::test::HostileEntry;
    m_pDevice->setFirmwareVersion(V10_16_4);
    const std::string secret = archive({"tuner_v10.17.0.bin"});
    // The complete archive is moved to a folder outside the medium, where the entries of each kind
    // can refer to it.
    TestFiles::run("mv", {secret, "/orv/tmp/unit.tar.gz"});
    TestFiles::run("rm", {"-rf", "/media/sdars/tree"});
    const std::string path = "/media/sdars/hostile.tar.gz";
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        if (!HostileEntry::make(kind, path, "/orv/tmp/unit.tar.gz", "/orv/tmp"))
        {
            continue;
        }
        std::string error;
        try
        {
            // The record fits the real archive's bytes, so a wrong checksum cannot be the reason
            // for the refusal. The call runs directly on the test's thread, as it must fail before
            // any wait that would need the clock.
            m_pDevice->flash(path, "", record(TestFiles::read("/orv/tmp/unit.tar.gz")), m_Tracker);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        // If flash did not throw, the error is still empty and this check fails as well.
        EXPECT_EQ(0u, error.rfind("cannot read " + path + ": ", 0)) << error;
        EXPECT_TRUE(m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).empty());
        EXPECT_FALSE(orv::common::utils::isDirectory(SdarsDevice::FIRMWARE_BASE_DIR));
    }
}

// The radio service reads the firmware files the device unpacked, from the archive's checked
// bytes, into the unit's own folder: what the archive on the medium holds after its signed
// bytes, or becomes once they were checked, never reaches a file the radio service is named,
// however late it reads it.
TEST_F(SdarsDeviceTest, TheRadioServiceReadsOnlyFirmwareOfTheSignedArchive)
{
    m_pDevice->setFirmwareVersion(V10_16_4);
    // Another archive: the same file name with other bytes, and a newer firmware file.
    TestFiles::write("/media/sdars/foreign/orv/var/swdownload/sdars/tuner_v10.17.0.bin", "foreign firmware",
                     0644);
    TestFiles::write("/media/sdars/foreign/orv/var/swdownload/sdars/tuner_v99.0.0.bin", "foreign firmware",
                     0644);
    TestFiles::run("tar", {"-czf", "/media/sdars/foreign.tar.gz", "--format=ustar", "-C",
                           "/media/sdars/foreign", "orv"});
    const std::string foreign = TestFiles::read("/media/sdars/foreign.tar.gz");
    const std::string folder = std::string(Events::NETWORK_PREFIX) + SdarsDevice::FIRMWARE_BASE_DIR;
    for (const Tampering how : orv::test::ALL_TAMPERINGS)
    {
        SCOPED_TRACE(orv::test::nameOf(how));
        m_Bus.clearSent();
        const std::string source = archive({"tuner_v10.17.0.bin"});
        // Taken before anything is changed. It therefore describes the original archive in every
        // round, also when bytes are appended ahead of the update.
        const CheckSumData signedRecord = record(TestFiles::read(source));
        const auto change = [&] {
            orv::test::tamper(source, how,
                              how == Tampering::Tail ? foreign : foreign + TestFiles::read(source));
        };
        // Set on the thread that reports progress in most rounds and polled by the test's thread,
        // hence atomic.
        std::atomic<bool> changed{false};
        if (how == Tampering::Tail)
        {
            change();
            changed = true;
        }
        // Otherwise once the archive was unpacked: at the first progress of the radio service.
        m_Tracker.setProgressHook(
            [&](double)
            {
                // The hook is called for each progress report, 50 and 100 here, but the archive
                // must be changed just once.
                if (!changed)
                {
                    change();
                    changed = true;
                }
            });
        // Not started through update(), which would make the record from the file as it is now and
        // so accept the appended bytes as signed.
        std::future<std::string> running =
            std::async(std::launch::async,
                       [&]
                       {
                           try
                           {
                               m_pDevice->flash(source, "", signedRecord, m_Tracker);
                           }
                           catch (const std::exception& e)
                           {
                               return std::string(e.what());
                           }
                           return std::string("<no error>");
                       });
        const std::string named = started(1);
        // The name alone rules out v99.0.0, the newer file of the other archive. The file with the
        // same name is told apart by its content below.
        ASSERT_EQ(folder + "/tuner_v10.17.0.bin", named);
        progress(50);
        // Reading the firmware before the change is done would prove nothing, so the test waits
        // for the hook to finish it.
        ASSERT_TRUE(orv::test::eventually([&changed] { return changed.load(); }));
        // The radio service reads the file it was named now, after the change.
        EXPECT_EQ("firmware tuner_v10.17.0.bin",
                  TestFiles::read(named.substr(std::string(Events::NETWORK_PREFIX).size())));
        progress(100);
        result(0);
        EXPECT_EQ("<no error>", running.get());
        // The hook refers to variables of this round. It has to be removed after the update has
        // ended and before they go out of scope.
        m_Tracker.setProgressHook(nullptr);
        EXPECT_EQ(1u, m_Bus.sentWithId(Events::ORVEVENT_SDARS_UPDATE_START).size());
        EXPECT_FALSE(orv::common::utils::isDirectory(SdarsDevice::FIRMWARE_BASE_DIR));
    }
}
