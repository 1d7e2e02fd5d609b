/*
 * Supplies the doubles and helpers that let launcher tests run whole update steps in memory, apart
 * from the journal, which is a real file. makeModule and addToPlan build the plan, TestDevice
 * plays the device, and the recording system and observer keep what the launcher tells them. The
 * doubles lock their records because update threads write them while the test thread reads.
 */
#include "control/tests/ScheduleTestSupport.h"

#include "control/api/DeviceCodes.h"
#include "files/checksum/CheckSumData.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "state/DownloadJournalWriter.h"
#include "state/api/ServicePaths.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace orv::velmora::system::swdownload::schedule::test
{

// Without further scripting every update succeeds, so a test sets only what it wants to differ.
TestDevice::TestDevice(const std::string& identifierText, bool external)
    : m_Identifier(identifierText), m_External(external),
      m_DefaultDownloadType(device::DownloadType::application), m_Answer(device::DownloadRetryCode::success),
      m_ModuleResult(module::UPDATE_RESULT_UPDATED), m_DeviceFlag(false)
{
}

// Keyed by module name alone; a module without an entry here gets the default type.
void TestDevice::setDownloadType(const std::string& module, int type)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DownloadTypes[module] = type;
}

void TestDevice::setDefaultDownloadType(int type)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DefaultDownloadType = type;
}

// Independent of the module results: a device can answer skip_device while its modules still read
// as updated.
void TestDevice::setAnswer(int retryCode)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answer = retryCode;
}

void TestDevice::setModuleResult(int result)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ModuleResult = result;
}

// Takes effect from the next update; one already running uses the hook it copied at its start.
void TestDevice::setHook(const Hook& hook)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Hook = hook;
}

std::vector<std::string> TestDevice::getFlashCalls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FlashCalls;
}

void TestDevice::setDeviceFlag(bool flag)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DeviceFlag = flag;
}

bool TestDevice::getDeviceFlag() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_DeviceFlag;
}

device::ExternalDeviceInfo TestDevice::getExternalDeviceInfo()
{
    return device::ExternalDeviceInfo(m_Identifier, getBusKind(), {});
}

int TestDevice::getDownloadType(const module::ModuleIdentifier& module, const std::string&)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_DownloadTypes.find(module.getModuleName());
    return found != m_DownloadTypes.end() ? found->second : m_DefaultDownloadType;
}

// Notes the call, runs the hook, then writes the journal and sets the result module by module. If
// the hook throws, the call is still on record, but no journal line is written and no result set.
int TestDevice::flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                             progress::IProgressTracker&)
{
    Hook hook;
    int answer = 0;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string call;
        for (const module::ModuleUpdate::Ptr& module : modules)
        {
            // A null module shows as "-", so "app" followed by a null gives "app -".
            call += (call.empty() ? "" : " ") + (module ? module->getModuleName() : std::string("-"));
        }
        m_FlashCalls.push_back(call);
        hook = m_Hook;
        answer = m_Answer;
        result = m_ModuleResult;
    }
    // Runs without the lock, because a hook may block for a long time at a gate and the getters
    // and setters must stay usable meanwhile.
    if (hook)
    {
        hook(modules);
    }
    for (const module::ModuleUpdate::Ptr& module : modules)
    {
        if (module)
        {
            // Module "a1" of device "A" with result 2 leaves "Start A::a1%2" and "Finish A::a1%2:
            // 2".
            journal.writeStart(m_Identifier.toString(), module->toString());
            journal.writeFinish(m_Identifier.toString(), module->toString(), result);
            module->setUpdateResult(result);
        }
    }
    return answer;
}

std::vector<int> RecordingDownloadSystem::getStateWrites() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Writes;
}

int RecordingDownloadSystem::getDownloadState()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_State;
}

void RecordingDownloadSystem::setDownloadState(int state)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_State = state;
    // Repeated values are recorded too, so an expected {2, 1} also shows that 2 was not written
    // twice. The initial 0 is not a write and does not appear.
    m_Writes.push_back(state);
}

void RecordingModuleObserver::onModuleUpdateFinished(const module::ModuleIdentifier& module, int result)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // For example "A::a1 2".
    m_Lines.push_back(module.getDeviceIdentifier().toString() + "::" + module.getModuleName() + " " +
                      std::to_string(result));
}

std::vector<std::string> RecordingModuleObserver::getLines() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
}

// The pump works on m_Clock, which is therefore declared before it in the class; the step is 1000
// ms.
ClockPump::ClockPump(const std::string& threadName) : m_Pump(m_Clock, threadName, 1000) {}

module::ModuleUpdate::Ptr makeModule(const std::string& device, const std::string& name, uint32_t moduleType,
                                     const std::string& destination)
{
    module::ModuleUpdate::Ptr update(new module::ModuleUpdate(
        module::ModuleIdentifier(name, device::DeviceIdentifier(device), moduleType)));
    update->setUpdateStatus(module::UPDATE_STATUS_SELECTED);
    // TestDevice opens neither path, so no file has to exist there.
    update->addTask(module::UpdateTask(module::TASK_TYPE_COPY_FILE, "/media/x/" + name, destination,
                                       checksum::CheckSumData(), 0));
    return update;
}

void addToPlan(DownloadPlan& plan, const std::vector<module::ModuleUpdate::Ptr>& modules)
{
    for (const module::ModuleUpdate::Ptr& update : modules)
    {
        const device::DeviceIdentifier device = update->getDeviceIdentifier();
        auto devicePlan = plan.findDevicePlan(device);
        if (devicePlan == plan.devicePlansEnd())
        {
            plan.addDevicePlan(DeviceDownloadPlan(device));
            // The iterator still marks the end of the list, so the new plan has to be looked up
            // again.
            devicePlan = plan.findDevicePlan(device);
        }
        // The plan's list shares the module update itself, as the plan builder's does.
        devicePlan->second.addModule(*update);
        // Putting the caller's own pointer in the list lets a test read results from it after a
        // launch, or set a dependency on it before.
        auto added = devicePlan->second.findModule(*update);
        *added = update;
    }
}

// Creates the folder if needed, then deletes the file. A journal that does not exist yet is fine,
// as the result of remove is ignored.
void resetJournal()
{
    const std::filesystem::path path(api::getJournalPath());
    std::filesystem::create_directories(path.parent_path());
    std::remove(path.c_str());
}

// A missing journal gives an empty list, because the stream fails to open and the loop never runs.
std::vector<std::string> readJournalLines()
{
    std::ifstream in(api::getJournalPath());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
    {
        lines.push_back(line);
    }
    return lines;
}

} // namespace orv::velmora::system::swdownload::schedule::test
