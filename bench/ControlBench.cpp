// The schedulers' cost over large plans, for bench/run.sh control (run on a unit root, so
// the journal is the service's own file):
//
//   karvex_control_bench     prints the times and their ratios
//
// Schedule and drain: createUpdateSchedule and getDeviceSchedule until the queue is empty,
// for 1,000 and 10,000 modules over 1 device, 100 devices and one device per module; the
// ratio 10k/1k is about 13 when the cost grows as n log n and about 100 when it grows as
// n squared. The reference is std::stable_sort of the same entries and one pass over them.
// Failing leftovers: failUpdates of 10,000 queued modules, against writing the same journal
// lines with one write and one sync.
#include "control/DefaultUpdateScheduler.h"
#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceList.h"
#include "files/checksum/CheckSumData.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "state/api/ServicePaths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using orv::common::types::SmartPtr;

namespace
{

// Measures how the update scheduler's cost grows with the plan, and what failing queued modules
// costs through the journal. build fills a Setup with stub devices, a plan over them and the
// matching list of schedule entries; the scheduler works on the plan, the references on the
// entries. bestMillis runs an untimed preparation before each timed run and keeps the shortest
// time. The second measurement depends on that split: its preparation removes the journal file,
// creates a new schedule and takes the queue, leaving just failUpdates under the clock.
class BenchDevice : public device::IDownloadDevice
{
public:
    explicit BenchDevice(const std::string& name) : m_Identifier(name) {}
    int flashModules(const ModuleList&, DownloadJournalWriter&, progress::IProgressTracker&) override
    {
        return 2;
    }
    device::DeviceIdentifier getDeviceIdentifier() override { return m_Identifier; }
    int getDeviceState() override { return 0; }
    int getDownloadType(const module::ModuleIdentifier&, const std::string&) override
    {
        return device::DownloadType::application;
    }
    uint32_t getDeviceHwVersion() override { return 1; }
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override { return {}; }
    void setDeviceFlag(bool) override {}
    bool isExternal() override { return false; }

private:
    const device::DeviceIdentifier m_Identifier;
};

struct Setup
{
    // The plan names its devices by identifier and this list resolves them, so both must be built
    // from the same names.
    device::DownloadDeviceList devices;
    schedule::DownloadPlan plan;
    std::vector<schedule::ScheduleEntry> entries; // the same entries, for the reference
};

// modules modules spread round-robin over deviceCount devices.
void build(Setup& setup, int modules, int deviceCount)
{
    std::vector<SmartPtr<device::IDownloadDevice>> devices;
    std::vector<schedule::DeviceDownloadPlan> plans;
    for (int d = 0; d < deviceCount; ++d)
    {
        // The same name is formed again for each module below; the two must agree for a module to
        // belong to its device's plan.
        const std::string name = "dev" + std::to_string(d);
        devices.emplace_back(new BenchDevice(name));
        setup.devices.addDevice(devices.back());
        plans.emplace_back(device::DeviceIdentifier(name));
    }
    for (int m = 0; m < modules; ++m)
    {
        // With 1,000 modules over 100 devices, module 250 goes to dev50 and each device gets 10.
        // deviceCount must not be 0.
        const int d = m % deviceCount;
        module::ModuleUpdate update(module::ModuleIdentifier(
            "m" + std::to_string(m), device::DeviceIdentifier("dev" + std::to_string(d)), 2));
        update.setUpdateStatus(module::UPDATE_STATUS_SELECTED);
        update.addTask(module::UpdateTask(module::TASK_TYPE_COPY_FILE, "/media/m", "/orv/m",
                                          checksum::CheckSumData(), 0));
        plans[static_cast<std::size_t>(d)].addModule(update);
    }
    for (const schedule::DeviceDownloadPlan& plan : plans)
    {
        // Handed over only after the loop above has filled the plans with their modules.
        setup.plan.addDevicePlan(plan);
    }
    // The entries are collected by walking the finished plan, so they follow its order of devices,
    // not the order in which the modules were made.
    for (auto plan = setup.plan.devicePlansBegin(); plan != setup.plan.devicePlansEnd(); ++plan)
    {
        const SmartPtr<device::IDownloadDevice> device = setup.devices.getDevice(plan->first);
        for (auto module = plan->second.modulesBegin(); module != plan->second.modulesEnd(); ++module)
        {
            // All entries get the same update type, so the first sort key in sortAndPass is equal
            // throughout.
            setup.entries.push_back(schedule::ScheduleEntry{device, *module, 16});
        }
    }
}

double bestMillis(int runs, const std::function<void()>& prepare, const std::function<void()>& work)
{
    double best = 0;
    for (int i = 0; i < runs; ++i)
    {
        // Runs before the clock starts, so state that a run uses up can be rebuilt at no cost to
        // the result.
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The first run replaces the initial 0, which would otherwise win every comparison. Runs
        // of 12, 9 and 10 ms give 9.
        best = i == 0 ? took : std::min(best, took);
    }
    return best;
}

double scheduleAndDrain(const Setup& setup)
{
    return bestMillis(
        3, [] {},
        [&setup]
        {
            // A new scheduler for each run starts with nothing queued. Its construction and
            // destruction fall inside the timed work.
            schedule::DefaultUpdateScheduler scheduler;
            scheduler.createUpdateSchedule(setup.plan, setup.devices);
            std::size_t modules = 0;
            for (;;)
            {
                const schedule::DeviceSchedule batch =
                    scheduler.getDeviceSchedule(schedule::STEP_APPLICATIONS);
                // A batch without a device means that the queue is drained.
                if (!batch.first)
                {
                    break;
                }
                modules += batch.second.size();
            }
            // A mismatch is reported on stderr but does not stop the benchmark, so a line there
            // means the printed time covers a different amount of work.
            if (modules != setup.entries.size())
            {
                std::fprintf(stderr, "drained %zu of %zu modules\n", modules, setup.entries.size());
            }
        });
}

double sortAndPass(const Setup& setup)
{
    return bestMillis(
        3, [] {},
        [&setup]
        {
            // Sorting needs a copy of its own, as the setup is shared by all runs; the copying is
            // part of the reference time.
            std::vector<schedule::ScheduleEntry> entries = setup.entries;
            std::stable_sort(entries.begin(), entries.end(),
                             [](const schedule::ScheduleEntry& left, const schedule::ScheduleEntry& right)
                             {
                                 // false orders before true, so type 1 comes first and critical
                                 // modules come first within a type: a critical entry of type 1
                                 // gives (false, false), a non-critical one of type 16 gives
                                 // (true, true).
                                 return std::make_pair(left.updateType != 1, !left.module->isCritical()) <
                                        std::make_pair(right.updateType != 1, !right.module->isCritical());
                             });
            std::size_t sum = 0;
            for (const schedule::ScheduleEntry& entry : entries)
            {
                sum += reinterpret_cast<std::uintptr_t>(entry.device.get()) & 1u;
            }
            // Uses the sum so that the pass over the entries cannot be optimised away. Each entry
            // adds at most 1, so the condition is not met.
            if (sum == static_cast<std::size_t>(-1))
            {
                std::fputs("", stderr);
            }
        });
}

void resetJournal()
{
    const std::filesystem::path path(api::getJournalPath());
    std::filesystem::create_directories(path.parent_path());
    // Removing a file that does not exist is no error, so this also works before the first journal
    // is written.
    std::filesystem::remove(path);
}

} // namespace

int main()
{
    std::printf("== control: schedule and drain (best of 3 runs, ms)\n");
    std::printf("%-18s %10s %10s %8s %22s\n", "devices", "1k", "10k", "10k/1k", "10k vs sort+pass");
    const struct
    {
        const char* label;
        int devices; // 0: one per module
    } layouts[] = {{"1", 1}, {"100", 100}, {"one per module", 0}};
    for (const auto& layout : layouts)
    {
        Setup small;
        Setup large;
        // The 0 of the last layout becomes the module count here, which gives each module its own
        // device.
        build(small, 1000, layout.devices == 0 ? 1000 : layout.devices);
        build(large, 10000, layout.devices == 0 ? 10000 : layout.devices);
        const double ours1k = scheduleAndDrain(small);
        const double ours10k = scheduleAndDrain(large);
        const double reference10k = sortAndPass(large);
        // For n log n the expected growth is 10 x log(10000) / log(1000), or 10 x 4 / 3, about
        // 13.3.
        std::printf("%-18s %10.2f %10.2f %8.1f %22.1f\n", layout.label, ours1k, ours10k, ours10k / ours1k,
                    ours10k / reference10k);
    }

    std::printf("== control: failing 10,000 leftover modules through the journal (best of 3 runs, ms)\n");
    Setup leftovers;
    build(leftovers, 10000, 100);
    std::string lines;
    // Builds the reference text once, outside any timing: two lines for each module, 20,000 in
    // all.
    for (const schedule::ScheduleEntry& entry : leftovers.entries)
    {
        const std::string key =
            entry.module->getDeviceIdentifier().toString() + "::" + entry.module->toString();
        lines += "Start " + key + "\nFinish " + key + ": 3\n";
    }
    // Both live outside the lambdas because the preparation fills them and the timed work uses
    // them.
    std::unique_ptr<schedule::DefaultUpdateScheduler> pScheduler;
    schedule::ScheduleEntryList left;
    const double ours = bestMillis(
        3,
        [&]
        {
            resetJournal();
            for (const schedule::ScheduleEntry& entry : leftovers.entries)
            {
                // Puts the modules back to the same result before each run, since all runs share
                // the one plan.
                entry.module->setUpdateResult(module::UPDATE_RESULT_NOT_UPDATED);
            }
            pScheduler.reset(new schedule::DefaultUpdateScheduler());
            pScheduler->createUpdateSchedule(leftovers.plan, leftovers.devices);
            // Takes the entries out here, so that the timed part is failUpdates alone.
            left = pScheduler->takeSchedule(schedule::STEP_APPLICATIONS);
        },
        [&] { pScheduler->failUpdates(left); });
    // Lies in the journal's directory, so both measurements write to the same place.
    const std::string referencePath = api::getJournalPath() + ".reference";
    // Each run creates the file anew. The sync takes no file argument, so other unsaved data on
    // the machine can add to this time.
    const double reference = bestMillis(
        3, [&] { std::filesystem::remove(referencePath); },
        [&]
        {
            const int fd = ::open(referencePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0)
            {
                if (::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
                {
                    std::fprintf(stderr, "short write\n");
                }
                ::close(fd);
            }
            ::sync();
        });
    std::printf("%-34s %10.2f\n", "karvex failUpdates", ours);
    std::printf("%-34s %10.2f\n", "one write and one sync", reference);
    std::printf("%-34s %10.2f\n", "ratio", ours / reference);
    return 0;
}
