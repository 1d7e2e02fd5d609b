// The cost of large download plans, for bench/run.sh plan:
//
//   karvex_plan_bench     prints the times and their ratios
//
// A plan of 2,000 and 20,000 modules on one device: built module by module (addModule),
// every module looked up (findModuleUpdate), written to its file and read back from it. The
// ratio 20k/2k is about 10 when the cost grows linearly and about 100 when it grows as n
// squared. References over the same 20,000 modules: copies into a vector with a hash index
// by name, a look-up of every name in that index, the file's bytes written with one write
// and one sync, and the file loaded into the ini model alone.
#include "foundation/ini/IniFile.h"
#include "metainfo/DownloadPlan.h"
#include "state/testsupport/HardwareFacts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace orv::velmora::system::swdownload;

namespace
{

// Every generated module belongs to this one device, so the whole load sits in a single device
// plan, and the same key finds that plan again after building and after reading.
const device::DeviceIdentifier DEVICE("cpuplus", 0);

// Builds the modules module0 to module(count - 1). The names are distinct, which the checks
// further down rely on: they compare the number of modules kept or found with count, and a
// repeated name would blur that comparison.
std::vector<module::ModuleUpdate> makeUpdates(int count)
{
    std::vector<module::ModuleUpdate> updates;
    for (int m = 0; m < count; ++m)
    {
        module::ModuleUpdate update(module::ModuleIdentifier("module" + std::to_string(m), DEVICE, 2));
        update.setUpdateStatus(module::UPDATE_STATUS_SELECTED);
        // The index doubles as the target version, so the modules differ in more than their names:
        // module7 gets version 7.
        update.setTargetVersion(static_cast<uint32_t>(m));
        updates.push_back(update);
    }
    return updates;
}

// Runs the work the given number of times and keeps the shortest time, since other activity on the
// machine can only lengthen a run. Times of 5.0, 4.2 and 4.6 ms give 4.2. With zero runs the
// result is 0.
double bestMillis(int runs, const std::function<void()>& work)
{
    double best = 0;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The first run has to replace the initial 0 outright; a minimum taken against it would
        // stay 0 for good.
        best = i == 0 ? took : std::min(best, took);
    }
    return best;
}

// Ends the benchmark with exit code 1 when a step did not do its work, so that no time is printed
// for a run that lost modules or failed to write.
void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "plan bench: %s\n", what);
        std::exit(1);
    }
}

// Milliseconds for the four steps. The plan and its reference fill the same type, which lets main
// print both through one pointer to member per row.
struct Times
{
    double build;
    double find;
    double write;
    double read;
};

// Times the four steps in an order that matters: building leaves the filled plan for the look-ups
// and the write, and the write leaves the file that is read back. The file stays at path
// afterwards, where measureReference picks it up.
Times measure(int count, const std::string& path, const orv::velmora::common::HardwareVersionInfo& facts)
{
    const std::vector<module::ModuleUpdate> updates = makeUpdates(count);
    schedule::DownloadPlan plan;
    Times times{};
    // Each run fills a new device plan, so three runs never pile up modules. The time covers
    // adding the modules and also handing the finished device plan to the download plan.
    times.build = bestMillis(3,
                             [&]
                             {
                                 schedule::DeviceDownloadPlan devicePlan(DEVICE);
                                 for (const module::ModuleUpdate& update : updates)
                                 {
                                     devicePlan.addModule(update);
                                 }
                                 // Drops the device plan of the previous run first; otherwise the
                                 // second run would add the same device to a plan that already has
                                 // it.
                                 plan = schedule::DownloadPlan();
                                 plan.addDevicePlan(devicePlan);
                             });
    check(plan.findDevicePlan(DEVICE)->second.getModuleCount() == count, "modules lost while building");
    times.find = bestMillis(3,
                            [&]
                            {
                                // Counting the hits gives every look-up a used result and proves
                                // that all of them succeeded; one null result makes the sum fall
                                // short of count.
                                int found = 0;
                                for (const module::ModuleUpdate& update : updates)
                                {
                                    found += plan.findModuleUpdate(update).isNull() ? 0 : 1;
                                }
                                check(found == count, "a module was not found");
                            });
    times.write = bestMillis(3, [&] { plan.writeToFile(path, facts); });
    times.read = bestMillis(3,
                            [&]
                            {
                                const schedule::DownloadPlan read =
                                    schedule::DownloadPlan::readFromFile(path);
                                // Inside the timed work, but it is one look-up and one comparison
                                // per run, against the parsing of a whole file.
                                check(read.findDevicePlan(DEVICE)->second.getModuleCount() == count,
                                      "modules lost in the plan file");
                            });
    return times;
}

// Times plain counterparts of the four steps. The file at path must already hold a plan, and it
// should be the plan of the same count, because its bytes and its sections are the input for the
// write and read figures.
Times measureReference(int count, const std::string& path)
{
    const std::vector<module::ModuleUpdate> updates = makeUpdates(count);
    std::vector<module::ModuleUpdate::Ptr> modules;
    std::unordered_map<std::string, std::size_t> index;
    Times times{};
    times.build =
        bestMillis(3,
                   [&]
                   {
                       // Both containers live outside the timed work, so each run has to empty
                       // them. Without this, the second run would append another full set of
                       // copies while the index refused the names it already has.
                       modules.clear();
                       index.clear();
                       for (const module::ModuleUpdate& update : updates)
                       {
                           // The size before the push is the position the module is about to take,
                           // so module0 maps to 0 and module1 to 1. The two lines must keep this
                           // order.
                           index.emplace(update.getModuleName(), modules.size());
                           modules.push_back(module::ModuleUpdate::Ptr(new module::ModuleUpdate(update)));
                       }
                   });
    times.find = bestMillis(3,
                            [&]
                            {
                                std::size_t found = 0;
                                for (const module::ModuleUpdate& update : updates)
                                {
                                    found += index.count(update.getModuleName());
                                }
                                // A map with unique keys counts 0 or 1 per name, so the sum equals
                                // the number of updates only if every name is present.
                                check(found == updates.size(), "a module was not indexed");
                            });
    // The whole file is brought into memory before the clock starts, so the write figure contains
    // no reading.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string copy = path + ".reference";
    times.write =
        bestMillis(3,
                   [&]
                   {
                       // Truncating makes each run write the full content from an empty file.
                       // Opening, syncing and closing are part of the time as well.
                       const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                       check(fd >= 0, "cannot create the reference file");
                       // A write may accept fewer bytes than asked for. That counts as a failure
                       // here instead of being continued in a loop, since the reference is meant
                       // to be one single call.
                       check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
                             "short write");
                       ::fsync(fd);
                       ::close(fd);
                   });
    ::unlink(copy.c_str());
    times.read = bestMillis(3,
                            [&]
                            {
                                const orv::common::ini::IniFile ini(path, false);
                                check(ini.hasSections(), "empty plan file");
                            });
    return times;
}

} // namespace

int main()
{
    char folder[] = "/tmp/karvex-plan-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why folder is a writable array and why
    // path can only be composed after this call.
    check(::mkdtemp(folder) != nullptr, "cannot create a folder");
    const std::string path = std::string(folder) + "/selection.txt";
    const orv::velmora::common::test::HardwareFacts facts(1, 0, 0);

    // The small plan goes first and the large one overwrites its file, so the reference that
    // follows reads the 20,000 modules. The file is removed before the folder because rmdir
    // accepts only an empty one.
    const Times small = measure(2000, path, facts.getHandle());
    const Times large = measure(20000, path, facts.getHandle());
    const Times reference = measureReference(20000, path);
    ::unlink(path.c_str());
    ::rmdir(folder);

    std::printf("== plan: one device's plan of 2,000 and 20,000 modules (best of 3 runs, ms)\n");
    std::printf("%-22s %9s %9s %8s %12s %14s\n", "", "2k", "20k", "20k/2k", "reference", "20k/reference");
    // Each row names the field it shows by a pointer to member, so one loop can pick the same step
    // out of small, large and reference.
    const struct
    {
        const char* label;
        double Times::*field;
        const char* reference;
    } rows[] = {
        {"build (addModule)", &Times::build, "vector+hash"},
        {"find every module", &Times::find, "hash look-up"},
        {"write the plan file", &Times::write, "write+sync"},
        {"read the plan file", &Times::read, "ini load"},
    };
    for (const auto& row : rows)
    {
        // The member access in row.field binds tighter than the pointer-to-member operator, so no
        // parentheses are needed. With 2 ms small, 20 ms large and 5 ms reference, the ratios
        // print as 10.0 and 4.0.
        std::printf("%-22s %9.2f %9.2f %8.1f %12.2f %14.1f   (%s)\n", row.label, small.*row.field,
                    large.*row.field, large.*row.field / small.*row.field, reference.*row.field,
                    large.*row.field / reference.*row.field, row.reference);
    }
    return 0;
}
