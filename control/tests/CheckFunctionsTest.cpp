/*
 * Tests the text helpers, the thread guard and the check routines that run beside a software
 * download. The guard tests steer the outcome through the static slots of ThreadControl: SetUp
 * puts the download slot to idle, and a test that locks it takes the lock away again. The device
 * tests write a stored device table, put fake devices into the manager, run the comparison and
 * then read what the registered observer kept. Table, devices and log capture must be in place
 * before the check is called, as it reports to the observer and the log while it runs.
 */
#include "control/CheckFunctions.h"

#include "control/CheckThreadGuard.h"
#include "control/CheckUtils.h"
#include "control/IDownloadManagerView.h"
#include "control/ObserverRegistry.h"
#include "control/api/ICheckObserver.h"
#include "control/api/IExternalDevice.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/api/testsupport/FakeExternalDownloadDevice.h"
#include "control/tests/CheckTestSupport.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/api/ServicePaths.h"
#include "state/plan/DownloadHistory.h"
#include "state/testsupport/HardwareFacts.h"
#include "trusted/events/TrustedServicesEvents.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace orv::velmora::system::swdownload::utils
{
namespace
{
using device::DeviceIdentifier;
using module::ModuleIdentifier;
using orv::common::types::SmartPtr;

// Puts every module on device disp 0, so that the tests vary just the name, the hw value and the
// version.
ModuleIdentifier mod(const std::string& name, uint8_t hw, uint32_t version)
{
    return ModuleIdentifier(name, DeviceIdentifier("disp", 0), hw, version, 2);
}

TEST(CheckUtilsTest, NamesHexAndDecoding)
{
    EXPECT_EQ("cpuplus", joinNames("cpuplus", "cpuplus"));
    EXPECT_EQ("cpuplus:tools", joinNames("cpuplus", "tools"));
    EXPECT_EQ("\"a b\"", quote("a b"));
    std::vector<uint8_t> bytes(129, 0xAB);
    // The limit is 128 bytes: 129 bytes give 256 digits and three dots, 259 characters in all,
    // while exactly 128 bytes give 256 digits without dots.
    EXPECT_EQ(std::string(256, 'a').size() + 3, toHex({bytes.data(), 129}).size());
    EXPECT_EQ("...", toHex({bytes.data(), 129}).substr(256));
    EXPECT_EQ(256u, toHex({bytes.data(), 128}).size());
    EXPECT_EQ("", toHex({bytes.data(), 0}));

    // Decoding goes pair by pair and keeps what came before the first pair that is not hex: in 0a1
    // the single 1 at the end is dropped, in 0ax1 the pair x1 ends the value after 0A, and zz
    // gives nothing.
    struct HexCase
    {
        std::string value;
        std::vector<uint8_t> bytes;
    } hexCases[] = {{"0aFf", {0x0A, 0xFF}}, {"0a1", {0x0A}}, {"0ax1", {0x0A}}, {"", {}}, {"zz", {}}};
    for (const auto& c : hexCases)
    {
        EXPECT_EQ(c.bytes, decodeHexValue(c.value)) << c.value;
    }
    // 200 digits would make 100 bytes; the result is cut at 64.
    EXPECT_EQ(64u, decodeHexValue(std::string(200, 'f')).size());
    EXPECT_EQ((std::vector<uint8_t>{'M', 'a', 'n'}), decodeBase64Value("TWFu"));
    EXPECT_EQ((std::vector<uint8_t>{'M', 'a'}), decodeBase64Value("TWE="));
    // Padding may be missing at the end, but a value that begins with it decodes to nothing.
    EXPECT_EQ((std::vector<uint8_t>{'M'}), decodeBase64Value("TQ"));
    EXPECT_TRUE(decodeBase64Value("=TWFu").empty());
    // 200 characters would make 150 bytes; the result is cut at 128.
    EXPECT_EQ(128u, decodeBase64Value(std::string(200, 'A')).size());
}

class CheckGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_IDLE);
    }
    ThreadControl m_Control;
};

TEST_F(CheckGuardTest, GivesWayToADownloadThatAsksForTheLock)
{
    CheckThreadGuard guard;
    EXPECT_TRUE(guard.setIdle());
    EXPECT_TRUE(guard.lock());
    EXPECT_EQ(ThreadControl::STATUS_LOCK, ThreadControl::getStatus(ThreadControl::SLOT_CHECK));
    EXPECT_TRUE(guard.unlock());
    EXPECT_EQ(ThreadControl::STATUS_RUN, ThreadControl::getStatus(ThreadControl::SLOT_CHECK));

    // With the lock on the download's side all three guard calls report false, unlock among them,
    // so the check learns at whichever call comes next that it has to give way.
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_LOCK);
    EXPECT_FALSE(guard.setIdle());
    EXPECT_FALSE(guard.lock());
    EXPECT_FALSE(guard.unlock());
    // Set before the guard goes out of scope, so that no download lock is left in the slot.
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_STOP);
}

// Tells the two entries apart: start() looks at the manager's state first and in state 1 leaves
// the check slot idle, while check() is the routine itself, called here on the test's own thread.
// The routine ends with its slot stopped even when it gives up early.
TEST_F(CheckGuardTest, StartRunsOnlyInTheStatesAfterAnUpdateOrIdle)
{
    ZuruThreadPool pool;
    FakeManager manager;
    manager.m_State = 1;
    CheckFunctions checks(manager, pool, SmartPtr<device::IDefaultDownloadDevice>());
    checks.start();
    EXPECT_EQ(ThreadControl::STATUS_IDLE, ThreadControl::getStatus(ThreadControl::SLOT_CHECK));
    // A download already holding the lock stops the routine at its first guard.
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_LOCK);
    manager.m_State = 4;
    checks.check();
    EXPECT_EQ(ThreadControl::STATUS_STOP, ThreadControl::getStatus(ThreadControl::SLOT_CHECK));
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_STOP);
}

TEST_F(CheckGuardTest, KeysOnlyWhenAskedForAndThePlanAfterAnUpdate)
{
    ZuruThreadPool pool;
    FakeManager manager;
    CheckFunctions checks(manager, pool, SmartPtr<device::IDefaultDownloadDevice>());
    // An answer nobody asked for could plant a key under which tampered files pass.
    orv::communication::event::OrvEventPtr event(
        new trustedservices::events::BPRKResponse(std::vector<uint8_t>(160, 7)));
    // The answer carries 160 bytes, so it is not an empty payload that leaves the key empty: no
    // request was made before it.
    checks.receiveEvent(event);
    EXPECT_TRUE(checks.getPublicKey().empty());

    manager.m_State = 5;
    manager.m_Plan.addDevicePlan(schedule::DeviceDownloadPlan(DeviceIdentifier("disp", 0)));
    schedule::DownloadPlan copy;
    // FakeManager throws from getHistory, so in state 5 the copy can hold disp only if it was
    // taken from getCurrentDownloadPlan.
    checks.copyLastDownloadPlanSync(copy);
    EXPECT_NE(copy.devicePlansEnd(), copy.findDevicePlan(DeviceIdentifier("disp", 0)));

    // A start while the process stops queues nothing and leaves the slot stopped.
    manager.m_State = 0;
    ThreadControl::setFlags(ThreadControl::FLAG_TO_STOP);
    checks.start();
    EXPECT_EQ(ThreadControl::STATUS_STOP, ThreadControl::getStatus(ThreadControl::SLOT_CHECK));
    // Taken back here because the flag is set through a static call and would otherwise still
    // stand when the test ends.
    ThreadControl::clearFlags(ThreadControl::FLAG_TO_STOP);
}

class IncompatibleDevicesTest : public ::testing::Test
{
protected:
    // Writes the table that the check compares the present devices with. The folder has to exist
    // before the list is stored, and the facts are static so that each call stores with the same
    // handle.
    void store(const std::vector<device::ExternalDeviceInfo>& records)
    {
        device::ExternalDeviceInfoList list;
        for (const auto& r : records)
        {
            list.add(r);
        }
        std::filesystem::create_directories(std::filesystem::path(api::getDeviceTablePath()).parent_path());
        static const orv::velmora::common::test::HardwareFacts facts(1, 0, 0);
        ASSERT_TRUE(list.store(api::getDeviceTablePath(), facts.getHandle()));
    }
    // Adds a device to the manager's list, which is what the check takes as found in the system.
    void present(const std::string& name, int busKind, const std::vector<ModuleIdentifier>& installed)
    {
        m_Manager.m_Devices.addDevice(SmartPtr<device::IDownloadDevice>(
            new device::test::FakeExternalDownloadDevice(name, busKind, installed)));
    }
    FakeManager m_Manager;
    ZuruThreadPool m_Pool;
    RecordingCheckObserver m_Observer;
};

// Entries come as new, lost, then changed devices, with changeKind 3, 2 and 5, whatever the order
// of the input. deviceKind matches the low byte of the bus kind: 0x203 gives 3 and 0x105 gives 5.
// On disp, module a goes up from 5 to 7, b goes down from 5 to 3, and c keeps version 1 but has hw
// 2 instead of 1; together they set all four low bits, 0x0F.
TEST_F(IncompatibleDevicesTest, NewLostAndChangedDevicesInOrderWithTheirFlags)
{
    store({device::ExternalDeviceInfo(DeviceIdentifier("gone", 0), 0x105, {}),
           device::ExternalDeviceInfo(DeviceIdentifier("disp", 0), 7,
                                      {mod("a", 0, 5), mod("b", 0, 5), mod("c", 1, 1)})});
    present("fresh", 0x203, {});
    present("disp", 7, {mod("a", 0, 7), mod("b", 0, 3), mod("c", 2, 1)});
    orv::common::logging::LogCapture capture;
    CheckFunctions checks(m_Manager, m_Pool, SmartPtr<device::IDefaultDownloadDevice>());
    checks.checkForIncompatibleDevices();

    ASSERT_EQ(3u, m_Observer.m_Devices.size());
    EXPECT_EQ("fresh", m_Observer.m_Devices[0].device.toString());
    EXPECT_EQ(3, m_Observer.m_Devices[0].changeKind);
    EXPECT_EQ(3, m_Observer.m_Devices[0].deviceKind);
    EXPECT_EQ("gone", m_Observer.m_Devices[1].device.toString());
    EXPECT_EQ(2, m_Observer.m_Devices[1].changeKind);
    EXPECT_EQ(5, m_Observer.m_Devices[1].deviceKind);
    EXPECT_EQ(5, m_Observer.m_Devices[2].changeKind);
    EXPECT_EQ(0x0F, m_Observer.m_Devices[2].moduleChanges);
    EXPECT_TRUE(
        capture->contains("checkForIncompatibleDevices: calling observers with list of 3 entries (2 entries "
                          "stored, 2 devices found in system)"));
}

// An equal table and device still lead to one observer call with an empty list, so an observer can
// tell a finished check without findings from a check that never ran.
TEST_F(IncompatibleDevicesTest, NoDifferenceStillTellsTheObserversWithSingularCounts)
{
    store({device::ExternalDeviceInfo(DeviceIdentifier("disp", 0), 7, {mod("a", 0, 5)})});
    present("disp", 7, {mod("a", 0, 5)});
    orv::common::logging::LogCapture capture;
    CheckFunctions checks(m_Manager, m_Pool, SmartPtr<device::IDefaultDownloadDevice>());
    checks.checkForIncompatibleDevices();
    EXPECT_EQ(1, m_Observer.m_Calls);
    EXPECT_TRUE(m_Observer.m_Devices.empty());
    EXPECT_TRUE(capture->contains("list of 0 entries (1 entry stored, 1 device found in system)"));
}

/// An external device that cannot tell its modules.
class SilentExternalDevice : public device::IDownloadDevice, public device::IExternalDevice
{
public:
    explicit SilentExternalDevice(const std::string& name) : m_Identifier(name, 0) {}
    int flashModules(const ModuleList&, DownloadJournalWriter&, progress::IProgressTracker&) override
    {
        return 2;
    }
    DeviceIdentifier getDeviceIdentifier() override { return m_Identifier; }
    int getDeviceState() override { return 0; }
    int getDownloadType(const ModuleIdentifier&, const std::string&) override { return 0; }
    uint32_t getDeviceHwVersion() override { return 1; }
    // The exception sets this device apart from one without modules, since getExternalDeviceInfo
    // answers with an empty module list in both cases.
    std::vector<ModuleIdentifier> getCurrentSwVersions() override { throw std::runtime_error("bus silent"); }
    void setDeviceFlag(bool) override {}
    bool isExternal() override { return true; }
    device::ExternalDeviceInfo getExternalDeviceInfo() override { return {m_Identifier, 0x302, {}}; }
    int getBusKind() override { return 0x302; }

private:
    const DeviceIdentifier m_Identifier;
};

// Both devices had modules in the table and report none now. The one that throws gets changeKind 4
// and no module flags, as nothing is known about its modules; the one that answers with an empty
// list counts as changed, 5, with 0x04 for modules that are gone. The module stored twice on disp
// still sets just that one bit.
TEST_F(IncompatibleDevicesTest, ADeviceThatCannotTellItsModulesAndOneWithoutModulesNow)
{
    store({device::ExternalDeviceInfo(DeviceIdentifier("mute", 0), 0x302, {mod("a", 0, 5)}),
           device::ExternalDeviceInfo(DeviceIdentifier("disp", 0), 7, {mod("a", 0, 5), mod("a", 0, 5)})});
    m_Manager.m_Devices.addDevice(SmartPtr<device::IDownloadDevice>(new SilentExternalDevice("mute")));
    present("disp", 7, {});
    orv::common::logging::LogCapture capture;
    CheckFunctions checks(m_Manager, m_Pool, SmartPtr<device::IDefaultDownloadDevice>());
    checks.checkForIncompatibleDevices();
    ASSERT_EQ(2u, m_Observer.m_Devices.size());
    EXPECT_EQ("mute", m_Observer.m_Devices[0].device.toString());
    EXPECT_EQ(4, m_Observer.m_Devices[0].changeKind);
    EXPECT_EQ(0, m_Observer.m_Devices[0].moduleChanges);
    EXPECT_EQ(2, m_Observer.m_Devices[0].deviceKind);
    EXPECT_EQ(5, m_Observer.m_Devices[1].changeKind);
    EXPECT_EQ(0x04, m_Observer.m_Devices[1].moduleChanges);
}

// A local device has to be passed in, because without one integrityCheck leaves before it calls
// the observers. The device is made as cpuplus#2 but reported as cpuplus, and the result goes out
// even though both error lists are empty.
TEST_F(IncompatibleDevicesTest, IntegrityOfAnEmptyModuleFolder)
{
    ThreadControl control;
    // This fixture does not touch the slots itself, so the download slot is made idle here, before
    // the guard is built and used.
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_IDLE);
    SmartPtr<device::IDefaultDownloadDevice> unit(new device::test::FakeDefaultDownloadDevice("cpuplus#2"));
    CheckFunctions checks(m_Manager, m_Pool, unit);
    CheckThreadGuard guard;
    orv::common::logging::LogCapture capture;
    checks.setPublicKey(std::vector<uint8_t>(129, 1));
    checks.integrityCheck(guard);
    ASSERT_EQ(1, m_Observer.m_Calls);
    EXPECT_EQ("cpuplus", m_Observer.m_Integrity.deviceName);
    EXPECT_TRUE(m_Observer.m_Integrity.signatureErrors.empty());
    EXPECT_TRUE(capture->contains(
        "integrityCheck: calling observers with list of 0 signature errors and 0 integrity errors"));
}

} // namespace
} // namespace orv::velmora::system::swdownload::utils
