// Kill anywhere: an update survives a reset at every point. Each boot of the unit is a child
// process over the same unit root (state passes only through its files and the persistence
// store): the real plan builder, plan file, journal, selection file, history and device table,
// fake devices that count their flashes in a synced file, a tracker that answers at once and
// a clock that skips every wait. A reference run traces the kill points each boot reaches;
// then runs are ended at chosen (boot, point, hit) as a reset or a power loss and booted
// again until the update is done, checking after every boot what a reset may never do.
//
//   KARVEX_KILL_SEED=N    the seed of the chosen kills (printed with every failure)
//   KARVEX_KILL_ALL=1     every point of the reference trace, as a reset and as a power loss
//   KARVEX_KILL_VERBOSE=1 a line per boot: its kill, how it ended, how long it took
//   KARVEX_KILL_LOG=1     the boots' own log lines (otherwise only fatal ones)

#include "control/DownloadManager.h"
#include "control/UnitPlanSource.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/tests/CrashChild.h"
#include "control/tests/DownloadManagerTestSupport.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "metainfo/DownloadPlan.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestFiles.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "platform/common/logging/LoggingManager.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/FakeTimePump.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/PersistentDownloadSystem.h"
#include "state/api/PersistenceKeys.h"
#include "state/api/ServicePaths.h"
#include "state/testsupport/HardwareFacts.h"
#include "state/testsupport/InProcessPersistenceClient.h"
#include "trusted/TrustedKey.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace orv::velmora::system::swdownload;
using namespace orv::velmora::system::swdownload::test;
using orv::test::TemporaryDirectory;
using schedule::DownloadPlan;

namespace
{

#ifdef KARVEX_FAILPOINTS

namespace fs = std::filesystem;

constexpr const char* RELEASE_FOLDER = "/media/usb0/release1";
constexpr const char* RELEASE_NAME = "TestRelease";
constexpr uint32_t MEDIUM = 3;
const std::string WORK = "/tmp/killanywhere";
const std::string TEMPLATE = WORK + "/template";
const std::string STORE = "/orv/var/persmaster/values.txt";
const std::string DEVICES = "/orv/var/fakedevices";
const std::string FLASHES = DEVICES + "/flashes.txt";
// What the HMI was told at each start of an update in the current boot (outside the unit's files).
const std::string COUNTS = WORK + "/counts.txt";

// A boot's exit codes: restarted, idle with the release installed, or stuck.
constexpr int EXIT_RESTARTED = 0;
constexpr int EXIT_DONE = 10;
constexpr int EXIT_STUCK = 11;

struct ModuleCase
{
    const char* m_Device;
    const char* m_Module;
    int m_DownloadType;
    int m_Step; ///< run order of its update step
};

// Two devices, applications first, the emergency image after a restart of its own; "fw"
// always fails, so the failed paths (error popups, failed results) are cut too.
const char* const FAILING_MODULE = "fw";
const ModuleCase MODULES[] = {
    {"cpuplus", "hmi", 9, 1},
    {"cpuplus", "nav", 9, 1},
    {"ext", "fw", 9, 1},
    {"cpuplus", "ei", 8, 2},
};

const metainfo::test::TestSigningKey& rootKey()
{
    return metainfo::test::sharedSigningKey("root");
}

const metainfo::test::TestSigningKey& metainfoKey()
{
    return metainfo::test::sharedSigningKey("metainfo");
}

const orv::velmora::common::test::HardwareFacts& facts()
{
    // Board 1: a unit without a display on CAN, so the device table is stored.
    static const orv::velmora::common::test::HardwareFacts facts(1, 1, 1);
    return facts;
}

testsupport::InProcessPersistenceClient::Options storeOptions()
{
    testsupport::InProcessPersistenceClient::Options options;
    options.m_StorePath = STORE;
    return options;
}

/// "device::module" of a journal entry or a status scope, without the module's "%type".
std::string moduleKey(const std::string& text)
{
    return text.substr(0, text.find('%'));
}

// ---- one boot, in the child ----

class FixedMedia : public media::IMediaSource
{
public:
    MediumMap getMedia() const override { return {{MEDIUM, {RELEASE_FOLDER}}}; }
    bool contains(uint32_t medium) const override { return medium == MEDIUM; }
    void addObserver(media::IMediaObserver*) override {}
    void removeObserver(media::IMediaObserver*) override {}
};

/// The HMI's tracker: every question answered at once, each error popup a kill point; the
/// module counts of each start go to COUNTS as "SUCCEEDED FAILED TOTAL".
class AnsweringTracker : public progress::test::ScriptedProgressTracker
{
public:
    void startDownload(int succeededModules, int failedModules, int moduleCount, bool customerUpdate) override
    {
        std::ofstream(COUNTS, std::ios::app)
            << succeededModules << ' ' << failedModules << ' ' << moduleCount << std::endl;
        ScriptedProgressTracker::startDownload(succeededModules, failedModules, moduleCount, customerUpdate);
    }
    int showError(const std::string& description, const std::string& device, const std::string& module,
                  int popupType, int errorCode, int errorCodeDetailed, unsigned timeoutSeconds) override
    {
        KARVEX_FAILPOINT("tracker.showError");
        return ScriptedProgressTracker::showError(description, device, module, popupType, errorCode,
                                                  errorCodeDetailed, timeoutSeconds);
    }
    void showError(const std::string& message1, const std::string& message2, int popupType, int errorCode,
                   int errorCodeDetailed) override
    {
        KARVEX_FAILPOINT("tracker.showError");
        ScriptedProgressTracker::showError(message1, message2, popupType, errorCode, errorCodeDetailed);
    }
};

orv::common::types::SmartPtr<device::test::FakeDefaultDownloadDevice> makeDevice(const std::string& name)
{
    const std::string versions = DEVICES + "/" + name + ".versions";
    orv::common::types::SmartPtr<device::test::FakeDefaultDownloadDevice> device(
        name == "ext"
            ? new device::test::FakeExternalDefaultDownloadDevice(name, device::BUS_KIND_MOST, versions)
            : new device::test::FakeDefaultDownloadDevice(name, versions));
    device->setHwVersion(1);
    device->setFlashCounterFile(FLASHES);
    for (const ModuleCase& entry : MODULES)
    {
        if (name == entry.m_Device)
        {
            device->setDownloadType(entry.m_Module, entry.m_DownloadType);
            device->setVersionAfterUpdate(entry.m_Module, 2);
            if (std::string(entry.m_Module) == FAILING_MODULE)
            {
                device->script(
                    std::string(RELEASE_FOLDER) + "/" + name + "/" + entry.m_Module +
                        "/1/default/payload.bin",
                    std::vector<device::test::FakeDefaultDownloadDevice::Outcome>(
                        20, device::test::FakeDefaultDownloadDevice::Outcome::error("flash failed")));
            }
        }
    }
    return device;
}

/// One boot of the unit: the start-up, then what the HMI does in the state it finds. Never
/// returns: the process ends as the unit does, at its restart, without shutting anything down.
[[noreturn]] void bootUnit()
{
    if (std::getenv("KARVEX_KILL_LOG") == nullptr)
    {
        orv::common::logging::LoggingManager::get().init({{"*", "6"}});
    }
    orv::common::time::FakeClock clock;
    // Every wait of the pool's workers ("zuru.download", ...) on the clock service passes at
    // once; the start-up on this thread finds every device registered and waits for none. The
    // pump lives until the process ends.
    const orv::test::FakeTimePump pump(clock, "zuru.", 1000);
    utils::ThreadControl::clearFlags(0xff);
    CallRecord record;
    PersistentDownloadSystem unitState(
        std::make_shared<testsupport::InProcessPersistenceClient>(storeOptions()),
        [] { return facts().getHandle().getVariantId(); });
    device::GuardedDownloadDeviceList registry;
    for (const char* name : {"cpuplus", "ext"})
    {
        registry.registerDevice(
            orv::common::types::SmartPtr<device::IDefaultDownloadDevice>(makeDevice(name)));
    }
    AnsweringTracker tracker;
    utils::ThreadControl threadControl;
    utils::ZuruThreadPool pool;
    pool.startAll();
    DownloadManagerServices services;
    services.m_pHardware =
        std::make_shared<const orv::velmora::common::HardwareVersionInfo>(facts().getHandle());
    services.m_pPowerControl = std::make_shared<RecordingPowerControl>(record);
    services.m_pMedia = std::make_shared<FixedMedia>();
    services.m_SleepMillis = [](uint32_t) {};
    services.m_MoveKeys = [](progress::IProgressTracker&) {};
    services.m_EnableWriteProtect = [](const device::DownloadDeviceList&) {};
    services.m_pPlanSource = std::make_shared<schedule::UnitPlanSource>(
        facts().getHandle(),
        [] {
            return utils::TrustedKey{rootKey().exponent(), rootKey().modulus()};
        });
    DownloadManager manager(unitState, registry, tracker, pool, services);

    int code = EXIT_RESTARTED;
    switch (manager.getState())
    {
    case DownloadManager::STATE_IDLE:
        if (manager.getHistory().getLatestDownloadPlan().getReleaseName() == RELEASE_NAME)
        {
            code = EXIT_DONE;
            break;
        }
        // The user chooses the release and starts its update.
        manager.getAvailableReleases(MEDIUM, RELEASE_FOLDER, true);
        manager.createDownloadPlan(RELEASE_NAME);
        manager.startDownload();
        break;
    case DownloadManager::STATE_FINISHED:
        manager.showBackDocumentation();
        manager.confirmBackDocumentation();
        break;
    default:
        manager.startDownload();
        break;
    }
    // The update syncs the whole machine after each journal line, which can take the better part
    // of the suite's real-time bound on a loaded machine.
    if (code == EXIT_RESTARTED &&
        !orv::test::eventually(
            [] { return (utils::ThreadControl::getFlags() & utils::ThreadControl::FLAG_RESTART) != 0; },
            orv::test::FakeTimeSteps::REAL_LIMIT))
    {
        code = EXIT_STUCK;
    }
    std::fflush(nullptr);
    ::_exit(code);
}

// ---- what the parent reads after a boot ----

std::string readFile(const std::string& path)
{
    return TemporaryDirectory::read(path);
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

/// A plan file without its times, which the fake clock does not fix, and without its run id,
/// whose random part differs from the reference's in every run.
std::string withoutTimes(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    std::string kept;
    while (std::getline(in, line))
    {
        if (line.rfind("StartTime", 0) != 0 && line.rfind("StopTime", 0) != 0 && line.rfind("RunId", 0) != 0)
        {
            kept += line + "\n";
        }
    }
    return kept;
}

/// A whole entry: "Start D::M" or "Finish D::M: R" (or the empty line a torn one may leave).
bool isJournalEntry(const std::string& line)
{
    if (line.rfind("Start ", 0) == 0)
    {
        return line.find("::") != std::string::npos;
    }
    if (line.rfind("Finish ", 0) != 0)
    {
        return false;
    }
    const std::string::size_type colon = line.rfind(": ");
    const std::string::size_type separator = line.find("::");
    return separator != std::string::npos && colon != std::string::npos && colon > separator &&
           colon + 2 < line.size() && line.find_first_not_of("0123456789", colon + 2) == std::string::npos;
}

struct UnitFiles
{
    bool m_SelectionExists = false;
    std::string m_Selection; ///< without times
    std::map<std::string, int> m_SelectionResults;
    std::set<std::string> m_SelectedPending; ///< selected, no result yet
    bool m_JournalExists = false;
    std::vector<std::string> m_JournalLines; ///< whole lines
    std::string m_JournalTorn;               ///< a last line without its line feed
    std::map<std::string, int> m_Finished;   ///< module -> result of its last Finish
    std::vector<std::string> m_Starts;       ///< modules in the order of their Start lines
    std::map<std::string, int> m_Flashes;
    int m_PersistedState = 0;
    bool m_ReleaseInHistory = false;
    std::set<std::string> m_HistorySucceeded;
    std::string m_History; ///< every history file, without times
    std::string m_DeviceTable;
    std::string m_Versions;
    std::string m_Store;
    std::string m_Problems; ///< files that cannot be read

    std::set<std::string> succeeded() const
    {
        std::set<std::string> modules = m_HistorySucceeded;
        for (const auto& [module, result] : m_Finished)
        {
            if (result == 2)
            {
                modules.insert(module);
            }
        }
        for (const auto& [module, result] : m_SelectionResults)
        {
            if (result == 2)
            {
                modules.insert(module);
            }
        }
        return modules;
    }
};

void readPlan(const std::string& path,
              const std::function<void(const std::string&, module::ModuleUpdate&)>& each)
{
    const DownloadPlan plan = DownloadPlan::readFromFile(path);
    for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
    {
        for (auto it = device->second.modulesBegin(); it != device->second.modulesEnd(); ++it)
        {
            each(device->first.toString() + "::" + (*it)->getModuleName(), **it);
        }
    }
}

UnitFiles readUnit()
{
    UnitFiles unit;
    unit.m_SelectionExists = exists(api::getSelectionFilePath());
    if (unit.m_SelectionExists)
    {
        unit.m_Selection = withoutTimes(readFile(api::getSelectionFilePath()));
        try
        {
            readPlan(api::getSelectionFilePath(),
                     [&unit](const std::string& key, module::ModuleUpdate& update)
                     {
                         const int result = update.getUpdateResult();
                         if (result == module::UPDATE_RESULT_UPDATED ||
                             result == module::UPDATE_RESULT_FAILED)
                         {
                             unit.m_SelectionResults[key] = result;
                         }
                         else if (update.isSelected())
                         {
                             unit.m_SelectedPending.insert(key);
                         }
                     });
        }
        catch (const std::exception& e)
        {
            unit.m_Problems += std::string("selection file: ") + e.what() + "\n";
        }
    }
    unit.m_JournalExists = exists(api::getJournalPath());
    if (unit.m_JournalExists)
    {
        std::istringstream in(readFile(api::getJournalPath()));
        std::string line;
        while (std::getline(in, line))
        {
            if (in.eof())
            {
                unit.m_JournalTorn = line;
                break;
            }
            unit.m_JournalLines.push_back(line);
            if (!isJournalEntry(line))
            {
                continue;
            }
            if (line.rfind("Start ", 0) == 0)
            {
                unit.m_Starts.push_back(moduleKey(line.substr(6)));
            }
            else
            {
                const std::string::size_type colon = line.rfind(": ");
                unit.m_Finished[moduleKey(line.substr(7, colon - 7))] = std::atoi(line.c_str() + colon + 2);
            }
        }
    }
    {
        std::istringstream in(readFile(FLASHES));
        std::string line;
        while (std::getline(in, line))
        {
            ++unit.m_Flashes[moduleKey(line)];
        }
    }
    {
        testsupport::InProcessPersistenceClient client(storeOptions());
        const auto values = client.getValues();
        const auto state = values.find(orv::velmora::persistence::common::PersistenceKey(
            persistencekeys::STATE_NAMESPACE, persistencekeys::DOWNLOAD_STATE_KEY));
        if (state != values.end() && state->second.size() >= 2)
        {
            unit.m_PersistedState = state->second[1] != 0 ? 1 : 0;
        }
        unit.m_Store = readFile(STORE);
    }
    const std::string newest = api::getHistoryPath() + "/swdownload1.conf";
    if (exists(newest))
    {
        try
        {
            unit.m_ReleaseInHistory = DownloadPlan::readFromFile(newest).getReleaseName() == RELEASE_NAME;
            if (unit.m_ReleaseInHistory)
            {
                readPlan(newest,
                         [&unit](const std::string& key, module::ModuleUpdate& update)
                         {
                             if (update.getUpdateResult() == module::UPDATE_RESULT_UPDATED)
                             {
                                 unit.m_HistorySucceeded.insert(key);
                             }
                         });
            }
        }
        catch (const std::exception& e)
        {
            unit.m_Problems += std::string("history: ") + e.what() + "\n";
        }
    }
    for (const std::string& path :
         {api::getHistoryPath() + "/swdownload1.conf", api::getHistoryPath() + "/swdownload2.conf",
          std::string("/orv/var/swdownload/.swdownload.conf")})
    {
        unit.m_History += path + ":\n" + (exists(path) ? withoutTimes(readFile(path)) : "<missing>\n");
    }
    unit.m_DeviceTable = readFile(api::getDeviceTablePath());
    for (const char* name : {"cpuplus", "ext"})
    {
        unit.m_Versions += name + std::string(":\n") + readFile(DEVICES + "/" + name + ".versions");
    }
    return unit;
}

// ---- runs ----

/// A kill: in which boot of the run, at which point, as a reset or a power loss.
struct Kill
{
    size_t m_Boot;
    KillPoint m_Point;
    KillMode m_Mode;

    std::string text() const
    {
        return "boot " + std::to_string(m_Boot) + " at " + m_Point.text() +
               (m_Mode == KillMode::POWER ? " (power loss)" : " (reset)");
    }
};

struct Reference
{
    std::vector<std::vector<KillPoint>> m_Traces; ///< per boot
    std::set<std::string> m_Selections;           ///< every selection file seen
    std::set<std::string> m_DeviceTables;
    UnitFiles m_End;
};

bool killAll()
{
    const char* const text = std::getenv("KARVEX_KILL_ALL");
    return text != nullptr && std::string(text) == "1";
}

uint32_t seedFromEnvironment()
{
    const char* const text = std::getenv("KARVEX_KILL_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

void installTemplate()
{
    metainfo::test::TestFiles::run("rm", {"-rf", "/orv"});
    fs::copy(TEMPLATE, "/orv", fs::copy_options::recursive);
}

class KillAnywhereTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        metainfo::test::TestFiles::run("rm", {"-rf", "/orv", WORK, "/media/usb0"});
        fs::create_directories(WORK);
        metainfo::test::MediumBuilder medium(RELEASE_FOLDER, metainfoKey());
        medium.common("Variant", facts().getHandle().getVariantId());
        for (const ModuleCase& entry : MODULES)
        {
            medium.fileModule(entry.m_Device, entry.m_Module, 1,
                              std::string("/orv/") + entry.m_Module + ".bin",
                              std::string(entry.m_Module) + " payload", 2);
        }
        medium.write();
        metainfo::test::UnitTreeBuilder unit;
        unit.metainfoKeyFile(metainfoKey(), rootKey());
        fs::create_directories(DEVICES);
        std::ofstream(FLASHES).close();
        fs::create_directories(fs::path(STORE).parent_path());
        {
            // The master takes software versions only beside a valid hardware part number.
            const std::string part = "HW123456789";
            testsupport::InProcessPersistenceClient seed(
                storeOptions(),
                {{orv::velmora::persistence::common::PersistenceKey(
                      persistencekeys::PART_NUMBER_NAMESPACE, persistencekeys::HW_SPARE_PART_NUMBER_KEY),
                  std::vector<uint8_t>(part.begin(), part.end())}});
        }
        fs::copy("/orv", TEMPLATE, fs::copy_options::recursive);
        s_Reference = new Reference(runReference());
    }

    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (killAll() != (name == "EveryPointOfTheReferenceAsResetAndAsPowerLoss"))
        {
            GTEST_SKIP() << (killAll() ? "KARVEX_KILL_ALL runs every point instead"
                                       : "KARVEX_KILL_ALL=1 (bash tools/test.sh --kill-all) runs it");
        }
    }

    static void TearDownTestSuite()
    {
        delete s_Reference;
        s_Reference = nullptr;
    }

    static Reference runReference()
    {
        Reference reference;
        installTemplate();
        const CrashChild child(WORK);
        for (int boot = 0; boot < 12; ++boot)
        {
            const ChildEnd end = child.run([]() -> int { bootUnit(); }, KillMode::TRACE);
            reference.m_Traces.push_back(end.m_Trace);
            const UnitFiles unit = readUnit();
            if (unit.m_SelectionExists)
            {
                reference.m_Selections.insert(unit.m_Selection);
            }
            reference.m_DeviceTables.insert(unit.m_DeviceTable);
            if (end.m_ExitCode == EXIT_DONE)
            {
                reference.m_End = unit;
                return reference;
            }
            if (end.m_ExitCode != EXIT_RESTARTED)
            {
                throw std::runtime_error("reference boot " + std::to_string(boot) + " ended with " +
                                         std::to_string(end.m_ExitCode));
            }
        }
        throw std::runtime_error("the reference run does not end");
    }

    /// Every (boot, point, hit) of the reference.
    static std::vector<Kill> allKills(KillMode mode)
    {
        std::vector<Kill> kills;
        for (size_t boot = 0; boot < s_Reference->m_Traces.size(); ++boot)
        {
            for (const KillPoint& point : s_Reference->m_Traces[boot])
            {
                kills.push_back(Kill{boot, point, mode});
            }
        }
        return kills;
    }

    /**
     * Boots the unit from the template until the update is done, with the kills armed in
     * their boots (a kill's boot counts from the boot after the one before it ended), and
     * checks the invariants after every boot and the end state against the reference.
     */
    static void runWithKills(const std::vector<Kill>& kills)
    {
        const Reference& reference = *s_Reference;
        installTemplate();
        const CrashChild child(WORK);
        UnitFiles before = readUnit();
        std::map<std::string, int> flashesWhenFinished;
        size_t killIndex = 0;
        size_t killsDone = 0;
        const size_t maxBoots = reference.m_Traces.size() + 2 * kills.size();
        size_t boot = 0;
        for (;; ++boot)
        {
            ASSERT_LT(boot, maxBoots + 1) << "the update does not end: more than two extra boots per kill";
            const bool armed = killIndex < kills.size() && kills[killIndex].m_Boot == boot;
            std::remove(COUNTS.c_str());
            const auto began = std::chrono::steady_clock::now();
            const ChildEnd end = armed ? child.run([]() -> int { bootUnit(); }, kills[killIndex].m_Mode,
                                                   kills[killIndex].m_Point)
                                       : child.run([]() -> int { bootUnit(); }, KillMode::NONE);
            if (std::getenv("KARVEX_KILL_VERBOSE"))
            {
                std::fprintf(stderr, "BOOT %zu %s code %d killed %d in %lld ms\n", boot,
                             armed ? kills[killIndex].text().c_str() : "", end.m_ExitCode, end.m_Killed,
                             static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - began)
                                                        .count()));
            }
            const std::string what = "after boot " + std::to_string(boot) +
                                     (armed ? " killed at " + kills[killIndex].text() : std::string());
            SCOPED_TRACE(what);
            if (armed)
            {
                ++killIndex;
                killsDone += end.m_Killed ? 1 : 0;
            }
            ASSERT_TRUE(end.m_Killed || end.m_ExitCode == EXIT_RESTARTED || end.m_ExitCode == EXIT_DONE)
                << "the boot ended with " << end.m_ExitCode;
            const UnitFiles unit = readUnit();
            checkBoot(before, unit, flashesWhenFinished);
            checkRestoredCounts(before);
            if (::testing::Test::HasFatalFailure())
            {
                return;
            }
            before = unit;
            if (!end.m_Killed && end.m_ExitCode == EXIT_DONE)
            {
                break;
            }
        }
        EXPECT_LE(boot + 1, maxBoots) << "more than two extra boots per kill";
        const UnitFiles& expected = reference.m_End;
        EXPECT_EQ(expected.m_Versions, before.m_Versions);
        EXPECT_EQ(expected.m_History, before.m_History);
        EXPECT_EQ(expected.m_Store, before.m_Store);
        EXPECT_EQ(expected.m_DeviceTable, before.m_DeviceTable);
        EXPECT_FALSE(before.m_SelectionExists);
        EXPECT_FALSE(before.m_JournalExists);
    }

    /// What no boot, killed or not, may leave behind.
    static void checkBoot(const UnitFiles& before, const UnitFiles& unit,
                          std::map<std::string, int>& flashesWhenFinished)
    {
        const Reference& reference = *s_Reference;
        EXPECT_EQ("", unit.m_Problems);
        // The selection file is absent or one the reference wrote: never half of one.
        if (unit.m_SelectionExists)
        {
            EXPECT_EQ(1u, reference.m_Selections.count(unit.m_Selection)) << unit.m_Selection;
        }
        EXPECT_EQ(1u, reference.m_DeviceTables.count(unit.m_DeviceTable)) << unit.m_DeviceTable;
        // Only the journal's last line may be torn: a line that is no entry was the torn
        // last line before (the next entry ends it), or was there already.
        for (size_t i = 0; i < unit.m_JournalLines.size(); ++i)
        {
            const std::string& line = unit.m_JournalLines[i];
            if (line.empty() || isJournalEntry(line))
            {
                continue;
            }
            const bool wasTorn = i == before.m_JournalLines.size() && line == before.m_JournalTorn;
            const bool wasThere = i < before.m_JournalLines.size() && before.m_JournalLines[i] == line;
            EXPECT_TRUE(wasTorn || wasThere) << "journal line " << i << ": " << line;
        }
        // Nothing succeeded is ever forgotten.
        const std::set<std::string> succeededBefore = before.succeeded();
        const std::set<std::string> succeeded = unit.succeeded();
        for (const std::string& module : succeededBefore)
        {
            EXPECT_EQ(1u, succeeded.count(module)) << "succeeded module forgotten: " << module;
        }
        // A module once finished is never flashed again.
        for (const auto& [module, count] : flashesWhenFinished)
        {
            const auto now = unit.m_Flashes.find(module);
            EXPECT_EQ(count, now == unit.m_Flashes.end() ? 0 : now->second) << "flashed again: " << module;
        }
        for (const auto& [module, result] : unit.m_Finished)
        {
            static_cast<void>(result);
            if (flashesWhenFinished.count(module) == 0)
            {
                const auto now = unit.m_Flashes.find(module);
                flashesWhenFinished[module] = now == unit.m_Flashes.end() ? 0 : now->second;
            }
        }
        for (const std::string& module : unit.m_HistorySucceeded)
        {
            if (flashesWhenFinished.count(module) == 0)
            {
                const auto now = unit.m_Flashes.find(module);
                flashesWhenFinished[module] = now == unit.m_Flashes.end() ? 0 : now->second;
            }
        }
        // No lost update: an update pending without its selection file has been recorded.
        if (unit.m_PersistedState != 0 && !unit.m_SelectionExists)
        {
            EXPECT_TRUE(unit.m_ReleaseInHistory) << "an update is pending, but its plan is gone";
        }
        // Every module the selection file gives a result has its Finish in the journal.
        if (unit.m_JournalExists)
        {
            for (const auto& [module, result] : unit.m_SelectionResults)
            {
                EXPECT_EQ(1u, unit.m_Finished.count(module))
                    << "result " << result << " without Finish: " << module;
            }
        }
        // Continued at the first unfinished module: the first Start after the boot is pending,
        // of the earliest step of those pending.
        if (before.m_JournalExists && unit.m_JournalExists && before.m_SelectionExists &&
            before.m_Selection == unit.m_Selection && unit.m_Starts.size() > before.m_Starts.size())
        {
            const std::string first = unit.m_Starts[before.m_Starts.size()];
            std::set<std::string> pending;
            int earliest = 1000;
            for (const std::string& module : before.m_SelectedPending)
            {
                if (before.m_Finished.count(module) == 0)
                {
                    pending.insert(module);
                    earliest = std::min(earliest, stepOf(module));
                }
            }
            EXPECT_EQ(1u, pending.count(first)) << "first Start after the boot is not pending: " << first;
            EXPECT_EQ(earliest, stepOf(first)) << "first Start after the boot: " << first;
        }
    }

    /// A boot that found an update pending counts as pending exactly the selected modules
    /// without a result or a Finish when the boot before ended.
    static void checkRestoredCounts(const UnitFiles& before)
    {
        std::ifstream in(COUNTS);
        int succeeded = 0;
        int failed = 0;
        int total = 0;
        if (before.m_PersistedState == 0 || !before.m_SelectionExists ||
            !(in >> succeeded >> failed >> total))
        {
            return;
        }
        size_t pending = 0;
        for (const std::string& module : before.m_SelectedPending)
        {
            pending += before.m_Finished.count(module) == 0 ? 1 : 0;
        }
        if (std::getenv("KARVEX_KILL_VERBOSE"))
        {
            std::fprintf(stderr, "RESTORED %d %d %d, %zu pending\n", succeeded, failed, total, pending);
        }
        EXPECT_EQ(pending, static_cast<size_t>(total - succeeded - failed))
            << "modules restored as pending: " << succeeded << " succeeded, " << failed << " failed of "
            << total;
    }

    static int stepOf(const std::string& module)
    {
        for (const ModuleCase& entry : MODULES)
        {
            if (module == std::string(entry.m_Device) + "::" + entry.m_Module)
            {
                return entry.m_Step;
            }
        }
        return 0;
    }

    static Reference* s_Reference;
};

Reference* KillAnywhereTest::s_Reference = nullptr;

TEST_F(KillAnywhereTest, ReferenceRunUpdatesEveryModuleButTheFailingOne)
{
    const Reference& reference = *s_Reference;
    // Start, run to the emergency image, the emergency image, the summary, idle.
    EXPECT_EQ(5u, reference.m_Traces.size());
    for (const ModuleCase& entry : MODULES)
    {
        const std::string module = std::string(entry.m_Device) + "::" + entry.m_Module;
        const bool fails = std::string(entry.m_Module) == FAILING_MODULE;
        EXPECT_LE(1, reference.m_End.m_Flashes.at(module)) << module;
        EXPECT_EQ(fails ? 0u : 1u, reference.m_End.m_HistorySucceeded.count(module)) << module;
        EXPECT_EQ(fails,
                  std::string::npos == reference.m_End.m_Versions.find(std::string(entry.m_Module) + " "))
            << reference.m_End.m_Versions;
    }
    EXPECT_TRUE(reference.m_End.m_ReleaseInHistory);
    EXPECT_EQ(0, reference.m_End.m_PersistedState);
    EXPECT_NE("<missing>", reference.m_End.m_DeviceTable);
}

/// The seeded runs of one test: each its own sequence, from the one seed.
class SeededKills
{
public:
    explicit SeededKills(uint32_t stream)
        : m_Seed(seedFromEnvironment()), m_Random(m_Seed + stream),
          m_All(KillAnywhereTest::allKills(KillMode::RESET))
    {
    }
    std::string seedText() const { return "KARVEX_KILL_SEED=" + std::to_string(m_Seed); }
    Kill pick(KillMode mode)
    {
        Kill kill = m_All[std::uniform_int_distribution<size_t>(0, m_All.size() - 1)(m_Random)];
        kill.m_Mode = mode;
        return kill;
    }
    /// A point that the reference reached in the boot or the one after it.
    KillPoint pointNear(size_t boot, const std::vector<std::vector<KillPoint>>& traces)
    {
        std::vector<KillPoint> candidates = traces[boot];
        if (boot + 1 < traces.size())
        {
            candidates.insert(candidates.end(), traces[boot + 1].begin(), traces[boot + 1].end());
        }
        return candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(m_Random)];
    }

private:
    const uint32_t m_Seed;
    std::mt19937 m_Random;
    const std::vector<Kill> m_All;
};

/// The seeded runs come in parts, each a ctest entry of its own (the build gives their number),
/// so that they run side by side and each part has the time-out for itself: every part draws
/// the whole sequence of its test from the one seed and runs its share of the runs.
constexpr int KILL_PARTS = KARVEX_KILL_PARTS;

class KillAnywherePartTest : public KillAnywhereTest, public ::testing::WithParamInterface<int>
{
protected:
    bool isOurs(int run) const { return run % KILL_PARTS == GetParam(); }
};

TEST_P(KillAnywherePartTest, SingleKillsAsResets)
{
    SeededKills kills(1);
    SCOPED_TRACE(kills.seedText());
    for (int run = 0; run < 32 && !HasFailure(); ++run)
    {
        const Kill kill = kills.pick(KillMode::RESET);
        if (!isOurs(run))
        {
            continue;
        }
        SCOPED_TRACE(kill.text());
        runWithKills({kill});
    }
}

TEST_P(KillAnywherePartTest, SingleKillsAsPowerLosses)
{
    SeededKills kills(2);
    SCOPED_TRACE(kills.seedText());
    for (int run = 0; run < 32 && !HasFailure(); ++run)
    {
        const Kill kill = kills.pick(KillMode::POWER);
        if (!isOurs(run))
        {
            continue;
        }
        SCOPED_TRACE(kill.text());
        runWithKills({kill});
    }
}

TEST_P(KillAnywherePartTest, DoubleKillsTheSecondInTheRecoveringBoot)
{
    SeededKills kills(3);
    SCOPED_TRACE(kills.seedText());
    for (int run = 0; run < 16 && !HasFailure(); ++run)
    {
        const Kill first = kills.pick(run % 2 == 0 ? KillMode::RESET : KillMode::POWER);
        const Kill second{first.m_Boot + 1, kills.pointNear(first.m_Boot, s_Reference->m_Traces),
                          run % 2 == 0 ? KillMode::POWER : KillMode::RESET};
        if (!isOurs(run))
        {
            continue;
        }
        SCOPED_TRACE(first.text() + ", then " + second.text());
        runWithKills({first, second});
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, KillAnywherePartTest, ::testing::Range(0, KILL_PARTS));

TEST_F(KillAnywhereTest, EveryPointOfTheReferenceAsResetAndAsPowerLoss)
{
    size_t count = 0;
    for (const KillMode mode : {KillMode::RESET, KillMode::POWER})
    {
        for (const Kill& kill : allKills(mode))
        {
            SCOPED_TRACE(kill.text());
            runWithKills({kill});
            ++count;
            if (HasFatalFailure())
            {
                return;
            }
        }
    }
    std::printf("kill-all: %zu kills at the %zu points of the reference's %zu boots\n", count, count / 2,
                s_Reference->m_Traces.size());
}

#else

TEST(KillAnywhereTest, NeedsAFailpointBuild)
{
    GTEST_SKIP() << "built without KARVEX_FAILPOINTS";
}

#endif

} // namespace
