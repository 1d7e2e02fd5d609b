/*
 * Checks how the observer registry passes notifications on to the observers of five interfaces. A
 * probe implements all five and appends a line for each call to one shared list, so a test
 * registers probes, triggers notifications and compares the lines and their order. Notifications
 * run on the calling thread, which is why results are read without waiting and an exception from
 * an observer reaches the test. The registry is a single instance that outlives each test, so the
 * fixture empties the shared list before a test and takes its probes out of the registry after it.
 */
#include "control/ObserverRegistry.h"

#include "control/api/IBackDocumentationObserver.h"
#include "control/api/ICheckObserver.h"
#include "control/api/IDownloadObserver.h"
#include "control/api/IModuleUpdateObserver.h"
#include "control/api/ISystemObserver.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::observers
{
namespace
{

using orv::common::logging::LogCapture;

// One list for all probes, so that the order of calls between different probes can be checked too.
// It has no lock and relies on the notifications staying on the test's thread.
std::vector<std::string> s_Calls;

// One observer of every interface; each call appends "<name>.<operation>" to s_Calls.
class Probe : public IBackDocumentationObserver,
              public ICheckObserver,
              public IDownloadObserver,
              public IModuleUpdateObserver,
              public ISystemObserver
{
public:
    explicit Probe(const std::string& name) : m_Name(name) {}

    // Optional action run inside each notification, after the call has been recorded; even if it
    // throws, the line is there.
    std::function<void()> m_OnCall;
    // Remembers the address and not a copy, so a test can tell whether the very same object was
    // passed. It is valid only as long as the caller's module.
    const module::ModuleIdentifier* m_pSeenModule = nullptr;

    void onStartBackDocumentation() override { call("startBackDocumentation"); }
    void onAbortBackDocumentation() override { call("abortBackDocumentation"); }
    void onFinishBackDocumentation(bool written, bool shown) override
    {
        // The flags become digits: written true and shown false give "10".
        call("finishBackDocumentation " + std::to_string(written) + std::to_string(shown));
    }
    // The check records belong to the checks; their notifications are tested there.
    void onIncompatibleDevices(const std::vector<utils::DeviceChangeEntry>&) override { call("devices"); }
    void onIncompatibleModules(const std::vector<utils::IncompatibleModuleEntry>&) override
    {
        call("modules");
    }
    void onIntegrityCheckResult(const utils::IntegrityCheckResult&) override { call("integrity"); }
    void onEnterUpdateSelection() override { call("enter"); }
    void onExitUpdateSelection() override { call("exit"); }
    void onStartDownload() override { call("startDownload"); }
    void onStartUpdate() override { call("startUpdate"); }
    void onFinishUpdate(bool success) override { call("finishUpdate " + std::to_string(success)); }
    void onModuleUpdateFinished(const module::ModuleIdentifier& module, int result) override
    {
        m_pSeenModule = &module;
        call("module " + module.getModuleName() + " " + std::to_string(result));
    }
    void onPrepareReboot() override { call("reboot"); }

private:
    void call(const std::string& operation)
    {
        s_Calls.push_back(m_Name + "." + operation);
        // An empty function must not be called, as that would throw std::bad_function_call.
        if (m_OnCall)
        {
            m_OnCall();
        }
    }

    const std::string m_Name;
};

class ObserverRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { s_Calls.clear(); }
    // Runs after a failed test as well. The probes are members of the fixture and are destroyed
    // after this, so one left in the registry would be a dangling pointer for the next test.
    void TearDown() override
    {
        for (Probe* pProbe : {&m_A, &m_B, &m_C})
        {
            // Every list, as often as a test may have added it.
            for (int i = 0; i < 3; ++i)
            {
                m_pRegistry->removeBackDocumentationObserver(pProbe);
                m_pRegistry->removeCheckObserver(pProbe);
                m_pRegistry->removeDownloadObserver(pProbe);
                m_pRegistry->removeModuleUpdateObserver(pProbe);
                m_pRegistry->removeSystemObserver(pProbe);
            }
        }
    }

    void addEverywhere(Probe& probe)
    {
        m_pRegistry->addBackDocumentationObserver(&probe);
        m_pRegistry->addCheckObserver(&probe);
        m_pRegistry->addDownloadObserver(&probe);
        m_pRegistry->addModuleUpdateObserver(&probe);
        m_pRegistry->addSystemObserver(&probe);
    }

    ObserverRegistry* m_pRegistry = ObserverRegistry::getInstance();
    Probe m_A{"a"};
    Probe m_B{"b"};
    Probe m_C{"c"};
};

TEST_F(ObserverRegistryTest, EveryNotificationReachesItsInterfaceOnlyWithItsArguments)
{
    EXPECT_EQ(m_pRegistry, ObserverRegistry::getInstance());
    addEverywhere(m_A);
    // The second probe is in the system list alone, so it must appear for the reboot and for
    // nothing else.
    m_pRegistry->addSystemObserver(&m_B);
    const module::ModuleIdentifier module("ifs", device::DeviceIdentifier("cpuplus"), 2);
    m_pRegistry->notifyEnterUpdateSelection();
    m_pRegistry->notifyExitUpdateSelection();
    m_pRegistry->notifyStartDownload();
    m_pRegistry->notifyStartUpdate();
    m_pRegistry->notifyFinishUpdate(true);
    m_pRegistry->notifyModuleUpdateFinished(module, 3);
    m_pRegistry->notifyStartBackDocumentation();
    m_pRegistry->notifyFinishBackDocumentation(true, false);
    m_pRegistry->notifyAbortBackDocumentation();
    m_pRegistry->notifyPrepareReboot();
    // The first probe is in all five lists, yet each notification gives it one line, so none goes
    // to more than one list. In "module ifs 3" the 3 is the result passed to the notification, not
    // the 2 from the identifier.
    EXPECT_EQ((std::vector<std::string>{"a.enter", "a.exit", "a.startDownload", "a.startUpdate",
                                        "a.finishUpdate 1", "a.module ifs 3", "a.startBackDocumentation",
                                        "a.finishBackDocumentation 10", "a.abortBackDocumentation",
                                        "a.reboot", "b.reboot"}),
              s_Calls);
    // The observer gets a reference to the caller's own object and not to a copy.
    EXPECT_EQ(&module, m_A.m_pSeenModule);
}

TEST_F(ObserverRegistryTest, OrderDuplicatesAndRemoval)
{
    // Null and unknown observers are accepted without effect. Had the null been stored, the
    // notification below would have called through it.
    m_pRegistry->addDownloadObserver(nullptr);
    m_pRegistry->removeDownloadObserver(nullptr);
    m_pRegistry->removeDownloadObserver(&m_C);
    m_pRegistry->addDownloadObserver(&m_A);
    m_pRegistry->addDownloadObserver(&m_B);
    m_pRegistry->addDownloadObserver(&m_A);
    m_pRegistry->notifyStartUpdate();
    // An observer added twice is told twice, each time at the place where it was added: a, b, a.
    EXPECT_EQ((std::vector<std::string>{"a.startUpdate", "b.startUpdate", "a.startUpdate"}), s_Calls);

    s_Calls.clear();
    m_pRegistry->removeDownloadObserver(&m_A);
    m_pRegistry->notifyStartUpdate();
    // The removal takes the earliest registration. From a, b, a it leaves b, a; taking the last
    // one would have left a, b.
    EXPECT_EQ((std::vector<std::string>{"b.startUpdate", "a.startUpdate"}), s_Calls);
}

TEST_F(ObserverRegistryTest, CallbacksMayChangeTheListsAndThrow)
{
    m_pRegistry->addDownloadObserver(&m_A);
    m_pRegistry->addDownloadObserver(&m_B);
    // Changes the list from within a notification: the first probe leaves and the third one joins.
    m_A.m_OnCall = [this]
    {
        m_pRegistry->removeDownloadObserver(&m_A);
        m_pRegistry->addDownloadObserver(&m_C);
    };
    m_pRegistry->notifyStartDownload();
    // The round goes on with the observers it started with: b is still told although a has just
    // left, and c, which joined meanwhile, has to wait for the next notification. The list now
    // holds b, c.
    EXPECT_EQ((std::vector<std::string>{"a.startDownload", "b.startDownload"}), s_Calls);

    s_Calls.clear();
    m_B.m_OnCall = [] { throw std::runtime_error("observer failed"); };
    LogCapture capture;
    // The exception is not swallowed and ends the round, so c, which stands behind b, is not told.
    EXPECT_THROW(m_pRegistry->notifyStartDownload(), std::runtime_error);
    EXPECT_EQ((std::vector<std::string>{"b.startDownload"}), s_Calls);
    EXPECT_TRUE(capture->contains("+notifyStartDownload"));
    // The "+" line is written on entry and the "-" line only on a normal end, so a log with the
    // first and without the second shows a notification that was cut short.
    EXPECT_FALSE(capture->contains("-notifyStartDownload"));

    s_Calls.clear();
    // Assigning null empties the function, so the second probe only records again.
    m_B.m_OnCall = nullptr;
    m_pRegistry->notifyStartDownload();
    // After the exception the registry works as before and still has both observers in order, so
    // the failed round neither lost a registration nor left anything locked.
    EXPECT_EQ((std::vector<std::string>{"b.startDownload", "c.startDownload"}), s_Calls);
    // The capture has been running since before the failed round, which left no such line, so this
    // one comes from the last notification.
    EXPECT_TRUE(capture->contains("-notifyStartDownload"));
}

} // namespace
} // namespace orv::velmora::system::swdownload::observers
