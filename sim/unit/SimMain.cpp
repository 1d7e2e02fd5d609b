// karvex-sim: the simulated unit.
//
//   karvex-sim [--variant N] [--board-version N] [--payload BYTES] [--keep] [--stand-ins-only]
//              [--tester] [--bench]
//
// Makes a fresh unit root (through karvex-unitroot) and, inside it, prepares the unit's files
// and a signed release on the USB medium "/media/usb0", starts the stand-in peers, the power
// management and the service, and drives the service through the stand-in HMI. Every process
// writes its output to "/orv/sim/log/NAME.log" of the root; --keep keeps the root afterwards
// (its path is printed). The board variant (default 4) decides the coding word and with it the
// device families; --payload sets the size of the release's payload (default 256 KiB).
// --tester has the diagnosis tester choose the medium, start the release and close the back
// documentation instead of the HMI. --stand-ins-only starts the stand-ins without the service and
// ends once they are up.
// --bench leaves the family devices' modules out of the release and ends with "bench NAME VALUE"
// lines: the release's bytes, the seconds of the update's own run (the second start of the
// service, from its log), those of copying the release and hashing every copied file with the
// system's tools in the same unit, and the service's peak resident memory in that start.
#include "platform/common/logging/LoggingManager.h"
#include "sim/standin/StandInMain.h"
#include "sim/unit/ProgressView.h"
#include "sim/unit/SimulatedUnit.h"
#include "sim/unit/UnitDriver.h"
#include "sim/unit/UnitReport.h"
#include "sim/unit/UnitScenario.h"
#include "sim/unit/UnitSetup.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using orv::sim::unit::ProgressView;
using orv::sim::unit::SimulatedUnit;
using orv::sim::unit::UnitDriver;
using orv::sim::unit::UnitProgress;
using orv::sim::unit::UnitReport;
using orv::sim::unit::UnitScenario;
using orv::sim::unit::UnitSetup;

namespace
{
// A step of the update (a start of the service, a whole update run) ends within this.
const int STEP_LIMIT_MS = 3600 * 1000;
// Set for the run inside the unit root.
const char* const INSIDE_VARIABLE = "KARVEX_SIM_INSIDE";

int usage()
{
    std::fprintf(stderr, "usage: karvex-sim [--variant N] [--board-version N] [--payload BYTES] [--keep] "
                         "[--stand-ins-only] [--tester] [--bench]\n");
    return 2;
}

std::string ownPath()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
    {
        throw std::runtime_error("cannot find its own program");
    }
    return std::string(path, static_cast<size_t>(length));
}

// The build tree: the program lies in BUILD/sim/unit.
std::string buildDir()
{
    std::string path = ownPath();
    for (int i = 0; i < 3; ++i)
    {
        path = path.substr(0, path.rfind('/'));
    }
    return path;
}

bool exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

unsigned long long number(const char* text)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0')
    {
        throw std::invalid_argument(text);
    }
    return value;
}

// Runs this program again inside a fresh unit root.
int enterUnitRoot(int argc, char** argv, bool keep)
{
    const std::string build = buildDir();
    std::vector<std::string> words{build + "/sim/unitroot/karvex-unitroot", "--fresh"};
    if (keep)
    {
        words.push_back("--keep");
    }
    words.insert(words.end(), {"--ro", build, "--", ownPath()});
    for (int i = 1; i < argc; ++i)
    {
        words.emplace_back(argv[i]);
    }
    std::vector<char*> arguments;
    for (std::string& word : words)
    {
        arguments.push_back(&word[0]);
    }
    arguments.push_back(nullptr);
    ::setenv(INSIDE_VARIABLE, "1", 1);
    ::execv(arguments[0], arguments.data());
    std::perror("karvex-sim: cannot run karvex-unitroot");
    return 1;
}

// The time stamp a service log line begins with, in seconds; negative when it has none.
double stampOf(const std::string& line)
{
    std::tm parts{};
    int milliseconds = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds) != 7)
    {
        return -1;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<double>(::timegm(&parts)) + milliseconds / 1000.0;
}

// Seconds between the service's first line holding from and its first later one holding to.
double secondsBetween(const std::string& log, const std::string& from, const std::string& to)
{
    const size_t begin = log.find(from);
    const size_t end = begin == std::string::npos ? std::string::npos : log.find(to, begin);
    if (end == std::string::npos)
    {
        return -1;
    }
    const size_t beginLine = log.rfind('\n', begin);
    const size_t endLine = log.rfind('\n', end);
    return stampOf(log.substr(endLine == std::string::npos ? 0 : endLine + 1)) -
           stampOf(log.substr(beginLine == std::string::npos ? 0 : beginLine + 1));
}

uint64_t treeBytes(const std::string& folder)
{
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        if (entry.is_regular_file())
        {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

// What the benchmark reads: the update's own run (the second start of the service), the
// physical floor of the same work (the release copied and every copied file hashed, by the
// system's tools, in this unit) and the service's peak memory.
void printBenchFigures(const SimulatedUnit& unit, const std::string& releaseFolder)
{
    const double update = secondsBetween(unit.getServiceLog(2), "Start execution of update tasks",
                                         "Finish execution of update tasks");
    const std::string copy = "/tmp/karvex-bench-copy";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("cp -r " + releaseFolder + "/. " + copy + " && find " + copy +
                                    " -type f -print0 | xargs -0 sha1sum > /dev/null")
                                       .c_str());
    const double reference = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(copy);
    std::printf("bench release_bytes %llu\n", static_cast<unsigned long long>(treeBytes(releaseFolder)));
    std::printf("bench update_seconds %.3f\n", update);
    std::printf("bench reference_seconds %.3f%s\n", reference, status == 0 ? "" : " (failed)");
    std::printf("bench peak_rss_kib %llu\n", static_cast<unsigned long long>(unit.getPeakRssKiB(2)));
}

int run(int argc, char** argv)
{
    UnitSetup::Options setupOptions;
    bool keep = false;
    bool standInsOnly = false;
    bool bench = false;
    bool tester = false;
    try
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string option = argv[i];
            const bool hasValue = i + 1 < argc;
            if (option == "--variant" && hasValue)
            {
                setupOptions.m_BoardVariant = static_cast<uint32_t>(number(argv[++i]));
            }
            else if (option == "--board-version" && hasValue)
            {
                setupOptions.m_BoardVersion = static_cast<uint32_t>(number(argv[++i]));
            }
            else if (option == "--payload" && hasValue)
            {
                setupOptions.m_PayloadBytes = number(argv[++i]);
            }
            else if (option == "--keep")
            {
                keep = true;
            }
            else if (option == "--tester")
            {
                tester = true;
            }
            else if (option == "--bench")
            {
                bench = true;
                setupOptions.m_FamilyModules = false;
            }
            else if (option == "--stand-ins-only")
            {
                standInsOnly = true;
            }
            else
            {
                return usage();
            }
        }
    }
    catch (const std::invalid_argument&)
    {
        return usage();
    }
    if (std::getenv(INSIDE_VARIABLE) == nullptr)
    {
        return enterUnitRoot(argc, argv, keep);
    }

    const std::string build = buildDir();
    const std::string service = build + "/program/karvex";
    if (!standInsOnly && !exists(service))
    {
        std::printf("karvex-sim: the service is not built (%s): the stand-ins only\n", service.c_str());
        standInsOnly = true;
    }
    if (!standInsOnly)
    {
        setupOptions.m_KarvexProgram = service;
    }
    // Reading the board's facts ahead of the unit's persistence would only log its absence.
    orv::common::logging::LoggingManager::get().init({{"orv.system.common", "off"}});
    UnitSetup setup(setupOptions);
    std::printf(
        "unit: board variant %u, variant id %s, coding word 0x%llx, families:", setupOptions.m_BoardVariant,
        setup.getVariantId().c_str(), static_cast<unsigned long long>(setup.getCodingWord()));
    for (const std::string& family : setup.getFamilies())
    {
        std::printf(" %s", family.c_str());
    }
    std::printf("\n");
    setup.prepare();

    ProgressView view(stdout, ::isatty(STDOUT_FILENO) != 0);
    SimulatedUnit::Options unitOptions;
    unitOptions.m_BuildDir = build;
    unitOptions.m_OnUnitLine = [&view](const std::string& line) { view.line("unit: " + line); };
    SimulatedUnit unit(setup, unitOptions);
    unit.startStandIns();
    if (standInsOnly)
    {
        std::printf("karvex-sim: every stand-in is up on %s\n", unit.getBusUrl().c_str());
        return 0;
    }
    unit.startService();
    UnitDriver driver(unit.getBusUrl(), nullptr,
                      [&view](const UnitProgress& progress) { view.progress(progress); });
    UnitScenario scenario(unit, driver, STEP_LIMIT_MS,
                          [&view](const std::string& step) { view.line("== " + step); });
    const auto start = std::chrono::steady_clock::now();
    const bool done = tester ? scenario.runTesterUpdate(setupOptions.m_ReleaseName, setup.getDevices())
                             : scenario.runServiceUpdate(setupOptions.m_ReleaseName, setup.getDevices());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    view.finish();
    if (!done)
    {
        std::printf("karvex-sim: the update failed: %s (the unit's logs are in %s; --keep keeps them)\n",
                    scenario.getError().c_str(), UnitSetup::LOG_FOLDER);
        return 1;
    }
    const UnitReport report(setup);
    std::printf("== report\n%s", report.text(seconds, unit.getBootCount(), unit.getPowerDownCount()).c_str());
    unit.stopService();
    if (bench)
    {
        printBenchFigures(unit, setupOptions.m_ReleaseFolder);
    }
    return report.countResult(2) == report.getModules().size() && !report.getModules().empty() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-sim", run, argc, argv);
}
