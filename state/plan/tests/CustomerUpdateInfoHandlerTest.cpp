/*
 * Checks how customer-updatable modules are named, how their info files become records and how the
 * versions reach persistence. The fixture builds a plan module by module, over a real
 * PersistentDownloadSystem whose client runs in the process and keeps its store in a temporary
 * directory. A test writes info files, lets findCustomerUpdates() turn the plan into records, and
 * then either reads the records or sets module results and reports a finished update so that
 * versions are stored. Failures show only as log texts in many places, so a LogCapture must exist
 * before the call it watches.
 */
#include "state/plan/CustomerUpdateInfoHandler.h"

#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/PersistentDownloadSystem.h"
#include "state/plan/CustomerModules.h"
#include "state/testsupport/InProcessPersistenceClient.h"

#include <gtest/gtest.h>
#include <memory>

using namespace orv::velmora::system::swdownload;
using customer::CustomerUpdateInfo;
using customer::CustomerUpdateInfoHandler;
using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using module::UpdateTask;
using orv::common::logging::LogCapture;
using schedule::DeviceDownloadPlan;
using schedule::DownloadPlan;
using testsupport::InProcessPersistenceClient;

namespace
{

// Both lookups are table driven: first the customer name from a device and module key, then the
// question whether a name stands for a data module.
TEST(CustomerModulesTest, namesAndDataModules)
{
    // The type after '%' and a suffix from '_' on do not count, nor does a leading "custom" or
    // "customer": "customermirrorlink_x%3" gives "mirrorlink". What is left must match whole and
    // in case, so "mirrorlinkx%2" and "Stationdb%2" find nothing. A device that matches wins over
    // its module: "my_personalpoi#2" with "mirrorlink%2" gives "personalpoi".
    const struct
    {
        const char* device;
        const char* moduleKey;
        const char* name; // nullptr: not customer-updatable
        // True when the name comes from the device; a row without a name expects false here too.
        bool deviceKind;
    } names[] = {
        {"bluetooth", "fw%1", "bluetooth", true},
        {"cpuplus", "mirrorlink%2", "mirrorlink", false},
        {"cpuplus", "mirrorlink_nav%4", "mirrorlink", false},
        {"cpuplus", "mirrorlinkx%2", nullptr, false},
        {"cpuplus", "customstationdb%2", "stationdb", false},
        {"cpuplus", "customermirrorlink_x%3", "mirrorlink", false},
        {"cpuplus", "networkmgr%2", "usbsurfstick", false},
        {"cpuplus", "usbsurfstick", "usbsurfstick", false},
        {"cpuplus", "stationdb", "stationdb", false},
        {"cpuplus", "Stationdb%2", nullptr, false},
        {"cpuplus", "ifs%2", nullptr, false},
        {"mapupdate_bluetooth", "x%2", "mapupdate", true},
        {"my_personalpoi#2", "mirrorlink%2", "personalpoi", true},
    };
    for (const auto& c : names)
    {
        // The outputs start with wrong values, so a miss passes only if the call itself empties
        // the name and clears both flags.
        std::string name = "stale";
        bool deviceKind = true;
        bool moduleKind = true;
        const bool found =
            customer::getCustomerUpdateName(c.device, c.moduleKey, name, deviceKind, moduleKind);
        EXPECT_EQ(c.name != nullptr, found) << c.device << " " << c.moduleKey;
        EXPECT_EQ(c.name != nullptr ? c.name : "", name) << c.device << " " << c.moduleKey;
        EXPECT_EQ(c.deviceKind, deviceKind) << c.device << " " << c.moduleKey;
        // The two kinds exclude each other: a found name comes from the device or from the module
        // key, and a miss sets neither.
        EXPECT_EQ(found && !c.deviceKind, moduleKind) << c.device << " " << c.moduleKey;
        EXPECT_EQ(found, customer::isCustomerUpdateModule(c.device, c.moduleKey));
    }
    // Unlike getCustomerUpdateName(), this lookup leaves its output untouched on a miss.
    std::string unchanged = "kept";
    EXPECT_FALSE(customer::getStandardModuleBaseName("ifs%2", unchanged));
    EXPECT_EQ("kept", unchanged);

    // Only the bare customer name counts here. "mapupdate_bluetooth" is no data module as a raw
    // text, although the name lookup above reduces that device to "mapupdate".
    const struct
    {
        const char* text;
        bool expected;
    } data[] = {{"mapupdate", true},
                {"personalpoi", true},
                {"bluetooth", false},
                {"bluetooth_mapupdate", false},
                {"mapupdate_bluetooth", false},
                {"stationdb", false},
                {"", false}};
    for (const auto& c : data)
    {
        EXPECT_EQ(c.expected, customer::isDataModule(c.text)) << c.text;
    }
}

// Gives each test its own store file, persistence client and empty plan, so no stored version
// carries over from one test to the next.
class CustomerUpdateInfoHandlerTest : public ::testing::Test
{
protected:
    // The store path has to be in the options before the client is built from them.
    CustomerUpdateInfoHandlerTest()
    {
        m_Options.m_StorePath = m_Directory.file("persmaster.store");
        m_pClient = std::make_shared<InProcessPersistenceClient>(m_Options);
        m_pStore = std::make_unique<PersistentDownloadSystem>(m_pClient, [] { return std::string("17206"); });
    }

    // Creates the device plan on first use and hands out the module held by the plan, not the
    // local one. Callers rely on that: tasks added and results set through the pointer are seen by
    // the handler. Status 1 marks the module as selected, 2 as not selected.
    ModuleUpdate::Ptr add(const DeviceIdentifier& device, const std::string& name, uint32_t type,
                          bool selected = true)
    {
        if (!m_Plan.hasDevicePlan(device))
        {
            m_Plan.addDevicePlan(DeviceDownloadPlan(device));
        }
        ModuleUpdate update(ModuleIdentifier(name, device, type));
        update.setUpdateStatus(selected ? 1 : 2);
        DeviceDownloadPlan& devicePlan = m_Plan.findDevicePlan(device)->second;
        devicePlan.addModule(update);
        return *devicePlan.findModule(update);
    }

    // The error text is dropped; a name without a stored version reads as an empty string, which
    // the tests use to show that nothing was written.
    std::string stored(const std::string& name)
    {
        std::string error;
        return m_pStore->getCustomerUpdateVersion(name, error);
    }

    // Declared first and so destroyed last: the store file lies in this directory and the client
    // and store below must go before it.
    orv::test::TemporaryDirectory m_Directory;
    InProcessPersistenceClient::Options m_Options;
    // Shared with the store, so a test can make stores fail and count them behind the store's
    // back.
    std::shared_ptr<InProcessPersistenceClient> m_pClient;
    std::unique_ptr<PersistentDownloadSystem> m_pStore;
    DownloadPlan m_Plan;
};

// One plan covers the sources an info file can have, along with a missing file, a missing name and
// a module that is not selected.
TEST_F(CustomerUpdateInfoHandlerTest, infoFilesFromTheirSources)
{
    const DeviceIdentifier cpu("cpuplus", 0);
    const DeviceIdentifier bluetooth("bluetooth", 0);
    const std::string folder = m_Directory.getPath() + "/infos";
    // Covers a comment line, CRLF line ends, quotes and spaces around '='. The version appears
    // twice and the later line wins, so 1.3 is expected.
    m_Directory.write(
        "infos/mirrorlink/update.txt",
        "# mirror\r\nname.default = \"Mirror Link\"\r\nversion.default=1.2\r\nversion.default = 1.3\r\n");
    // A name without a value is logged but does not cost the record: stationdb still comes out
    // with version 7 and an empty name info.
    m_Directory.write("infos/stationdb/update.txt", "version.default = 7\nname.default =\n");
    // The blank after the closing quote must not end up in the version.
    const std::string own = m_Directory.write("own.txt", "name.default=BT\nversion.default= \"5.0.1\" \n");

    // The folder comes from the first device that has the info module, from its first folder copy.
    add(DeviceIdentifier("aaa", 0), "other", 2);
    add(cpu, "customerupdateinfos", 4)->addTask(UpdateTask(2, folder, "/orv/x", checksum::CheckSumData(), 0));
    add(cpu, "mirrorlink", 2);
    add(cpu, "customstationdb", 2);
    add(cpu, "networkmgr", 2);
    // Its key would reduce to "stationdb" as well; being unselected, it must not add a second
    // stationdb record.
    add(cpu, "stationdb_off", 2, false);
    add(bluetooth, "fw", 1);
    // The InfoFile module names the device's own info file through its task's source, and that
    // works although the module itself is not selected.
    add(bluetooth, "InfoFile", 3, false)->addTask(UpdateTask(1, own, "/orv/y", checksum::CheckSumData(), 0));

    LogCapture capture;
    CustomerUpdateInfoHandler handler(*m_pStore);
    handler.findCustomerUpdates(m_Plan);
    const std::vector<CustomerUpdateInfo> infos = handler.getCustomerUpdates();
    // Five customer modules were added, but stationdb_off is not selected and networkmgr has no
    // file under its customer name usbsurfstick. That leaves bluetooth, which comes first although
    // its device was added last, then mirrorlink and stationdb.
    ASSERT_EQ(3u, infos.size());
    EXPECT_EQ(bluetooth, infos[0].m_Device);
    EXPECT_EQ("fw%1", infos[0].m_ModuleKey);
    EXPECT_EQ("bluetooth", infos[0].m_Name);
    EXPECT_EQ("BT", infos[0].m_NameInfo);
    EXPECT_EQ("5.0.1", infos[0].m_Version);
    EXPECT_EQ("mirrorlink", infos[1].m_Name);
    EXPECT_EQ("Mirror Link", infos[1].m_NameInfo);
    EXPECT_EQ("1.3", infos[1].m_Version);
    EXPECT_EQ("stationdb", infos[2].m_Name);
    EXPECT_EQ("", infos[2].m_NameInfo);
    EXPECT_EQ("7", infos[2].m_Version);
    EXPECT_TRUE(capture->contains("Found version infos for customer-updatable modules at " + folder));
    EXPECT_TRUE(capture->contains("getCustomerUpdateListEssentials(): Failed to parse name info!"));
    EXPECT_TRUE(capture->contains("Invalid info file: '" + folder +
                                  "/usbsurfstick/update.txt' for "
                                  "customer-updatable module usbsurfstick"));

    // Without an info folder module the files are looked for below the root.
    DownloadPlan bare;
    // The info folder is empty here, so the path becomes "" + "/mirrorlink/update.txt".
    bare.addDevicePlan(DeviceDownloadPlan(cpu));
    ModuleUpdate mirror(ModuleIdentifier("mirrorlink", cpu, 2));
    mirror.setUpdateStatus(1);
    bare.findDevicePlan(cpu)->second.addModule(mirror);
    capture->clear();
    handler.findCustomerUpdates(bare);
    EXPECT_TRUE(handler.getCustomerUpdates().empty());
    EXPECT_TRUE(capture->contains("Invalid info file: '/mirrorlink/update.txt'"));
    // A selected module without a readable file still counts as found; this message is kept for a
    // plan that has no such module at all.
    EXPECT_FALSE(capture->contains("No customer-updatable modules found."));
    handler.updateVersionsOfCustomerUpdates();
    // Has to be checked before the empty plan below, since the same capture then receives this
    // very text.
    EXPECT_FALSE(capture->contains("Skip update of Customer Update versions."));

    // The handler is reused: a new search replaces what the earlier one found.
    handler.findCustomerUpdates(DownloadPlan());
    EXPECT_TRUE(capture->contains("No customer-updatable modules found."));
    handler.onModuleUpdateFinished(ModuleIdentifier("x", cpu, 2), 2);
    EXPECT_TRUE(capture->contains(
        "No customer-updatable modules available. Skip update of Customer Update versions."));
}

// Info files lie on the medium: one that is no regular file reached without a link, in the info
// folder or named by its own module, makes no record, and nothing waits on it.
TEST_F(CustomerUpdateInfoHandlerTest, anInfoFileThatIsNoRegularFileMakesNoRecord)
{
    using orv::test::HostileEntry;
    const DeviceIdentifier cpu("cpuplus", 0);
    const DeviceIdentifier bluetooth("bluetooth", 0);
    // The target is a well-formed info file on purpose. If a link to it were followed, a record
    // named "root" would appear, so an empty list shows that it was not.
    const std::string unitFile =
        m_Directory.write("unit/shadow", "name.default = root\nversion.default = x\n");
    const std::string unitFolder = m_Directory.file("unit");
    const std::string inFolder = m_Directory.file("infos/mirrorlink/update.txt");
    const std::string named = m_Directory.file("medium/bt.txt");
    add(cpu, "customerupdateinfos", 4)
        ->addTask(UpdateTask(2, m_Directory.file("infos"), "/orv/x", checksum::CheckSumData(), 0));
    add(cpu, "mirrorlink", 2);
    add(bluetooth, "fw", 1);
    add(bluetooth, "InfoFile", 3, false)
        ->addTask(UpdateTask(1, named, "/orv/y", checksum::CheckSumData(), 0));
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        // A kind that cannot be made at both paths is skipped, as the checks below expect a
        // complaint about each path.
        if (!HostileEntry::make(kind, inFolder, unitFile, unitFolder) ||
            !HostileEntry::make(kind, named, unitFile, unitFolder))
        {
            continue;
        }
        // A fresh capture and handler for each kind keep the log lines of one kind from satisfying
        // the checks of the next.
        LogCapture capture;
        CustomerUpdateInfoHandler handler(*m_pStore);
        handler.findCustomerUpdates(m_Plan);
        EXPECT_TRUE(handler.getCustomerUpdates().empty());
        for (const std::string& path : {inFolder, named})
        {
            EXPECT_TRUE(capture->contains("cannot read " + path + ": ")) << path;
            EXPECT_TRUE(capture->contains("Invalid info file: '" + path + "'")) << path;
        }
    }
}

// An info file holds two short lines: it is read up to 64 KiB, and a larger one is refused as
// an info file that cannot be read, whatever its lines say.
TEST_F(CustomerUpdateInfoHandlerTest, anInfoFileIsReadUpTo64KiB)
{
    const DeviceIdentifier cpu("cpuplus", 0);
    const std::string path = m_Directory.file("infos/stationdb/update.txt");
    add(cpu, "customerupdateinfos", 4)
        ->addTask(UpdateTask(2, m_Directory.file("infos"), "/orv/x", checksum::CheckSumData(), 0));
    add(cpu, "stationdb", 2);
    // The two lines take 24 and 22 bytes. For 65536 bytes the filler is therefore 65536 - 24 - 22
    // - 1 = 65489 '#' signs, the last byte being the filler's own line end.
    const std::string name = "name.default = Stations\n";
    // Placed at the end of the file, so a reader that stopped early would miss the version.
    const std::string version = "version.default = 4.2\n";
    // The name line first, the version line last, comment lines between up to size bytes.
    const auto padded = [&](std::size_t size)
    { return name + std::string(size - name.size() - version.size() - 1, '#') + "\n" + version; };
    // The bound itself is still accepted: 65536 bytes are read, 65537 are refused.
    const struct
    {
        const char* name;
        std::string content;
        bool read;
    } cases[] = {
        {"its two lines", name + version, true},
        {"at the bound", padded(65536), true},
        {"one byte past it", padded(65537), false},
        {"far past it", padded(1 << 20), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Directory.write("infos/stationdb/update.txt", c.content);
        LogCapture capture;
        CustomerUpdateInfoHandler handler(*m_pStore);
        handler.findCustomerUpdates(m_Plan);
        const std::vector<CustomerUpdateInfo> infos = handler.getCustomerUpdates();
        // Matches the level together with the text, because the refusal and the invalid file that
        // follows from it are expected at different levels, 5 and 4.
        const auto loggedAt = [&capture](uint32_t level, const std::string& text)
        {
            for (const orv::common::logging::LogEvent& event : capture->getEvents())
            {
                if (event.m_Level == level && event.m_Message.find(text) != std::string::npos)
                {
                    return true;
                }
            }
            return false;
        };
        if (c.read)
        {
            // An assertion that ends the test, since the next lines index the first record.
            ASSERT_EQ(1u, infos.size());
            EXPECT_EQ("Stations", infos[0].m_NameInfo);
            EXPECT_EQ("4.2", infos[0].m_Version);
            EXPECT_FALSE(capture->contains("Invalid info file"));
        }
        else
        {
            // No partial record either: the name line at the very start would have been readable.
            EXPECT_TRUE(infos.empty());
            EXPECT_TRUE(loggedAt(5, "Info file '" + path + "' is larger than 65536 bytes: refused"));
            EXPECT_TRUE(
                loggedAt(4, "Invalid info file: '" + path + "' for customer-updatable module stationdb"));
        }
    }
}

// Walks one handler through a result that stores nothing, a failed write, the retry and a repeat,
// so the order of the calls matters.
TEST_F(CustomerUpdateInfoHandlerTest, versionsStoredOnceAndRetriedOnTheNextFinish)
{
    const DeviceIdentifier cpu("cpuplus", 0);
    // Neither file has a name line; the version alone is enough for it to be stored.
    m_Directory.write("infos/mirrorlink/update.txt", "version.default = 2.0\n");
    m_Directory.write("infos/stationdb/update.txt", "version.default = 9\n");
    add(cpu, "customerupdateinfos", 4)
        ->addTask(UpdateTask(2, m_Directory.getPath() + "/infos", "/x", checksum::CheckSumData(), 0));
    const ModuleUpdate::Ptr mirror = add(cpu, "mirrorlink", 2);
    const ModuleUpdate::Ptr station = add(cpu, "stationdb", 2);

    CustomerUpdateInfoHandler handler(*m_pStore);
    handler.findCustomerUpdates(m_Plan);
    // This module is not in the plan. The finish call serves only as a trigger: the handler then
    // looks at the results of the modules it found.
    const ModuleIdentifier any("x", cpu, 2);
    LogCapture capture;

    handler.onModuleUpdateFinished(any, 1);
    EXPECT_EQ("", stored("mirrorlink"));

    // The module succeeded, but the write fails: not stored, tried again next time.
    mirror->setUpdateResult(2);
    // Result 2 lets the version be stored, while 3 keeps stationdb out of the store to the end.
    station->setUpdateResult(3);
    // Only the next store fails, so the finish after it can succeed without further setup.
    m_pClient->failNextStores(1, 5);
    handler.onModuleUpdateFinished(any, 2);
    EXPECT_TRUE(capture->contains(
        "Failed to store new version information for customer-updatable module mirrorlink"));
    EXPECT_EQ("", stored("mirrorlink"));

    handler.onModuleUpdateFinished(any, 2);
    // The store pads the text to its field.
    EXPECT_EQ("2.0             ", stored("mirrorlink"));
    EXPECT_TRUE(
        capture->contains("Stored new version information for customer-updatable module mirrorlink: 2.0"));
    EXPECT_EQ("", stored("stationdb"));
    // The count tells a skipped write from a repeated one, which would leave the same text in the
    // store.
    const int stores = m_pClient->getStoreCount();
    handler.onModuleUpdateFinished(any, 2);
    EXPECT_EQ(stores, m_pClient->getStoreCount());

    // After a reset there are no records left to store from.
    handler.reset();
    handler.onModuleUpdateFinished(any, 2);
    EXPECT_EQ(stores, m_pClient->getStoreCount());
}

// Storing reads the version back and accepts it when the stored text begins with it, which padding
// makes necessary.
TEST_F(CustomerUpdateInfoHandlerTest, readBackComparesThePrefix)
{
    CustomerUpdateInfoHandler handler(*m_pStore);
    LogCapture capture;
    EXPECT_TRUE(handler.storeVersionOfCustomerUpdatableModule("stationdb", "1.2"));
    // An empty version is a prefix of whatever is read back, so it passes.
    EXPECT_TRUE(handler.storeVersionOfCustomerUpdatableModule("stationdb", ""));
    // A name the store does not know fails at the write, before a comparison.
    EXPECT_FALSE(handler.storeVersionOfCustomerUpdatableModule("nosuchname", "1"));
    EXPECT_TRUE(capture->contains("Failed to write version to persistence!"));
    // Stored texts are cut to the store's length: a longer version does not read back whole.
    EXPECT_FALSE(handler.storeVersionOfCustomerUpdatableModule("stationdb", std::string(40, '7')));
    EXPECT_TRUE(capture->contains("Version was not stored properly: '"));
}

} // namespace
