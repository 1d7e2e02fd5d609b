// karvex-sim: the simulated unit; see usage() for its switches.
//
// Makes a fresh unit root (through karvex-unitroot) and, inside it, prepares the unit's files
// and a signed release on the USB medium "/media/usb0", starts the stand-in peers, the power
// management and the service, and then drives a whole update as the unit's users do, or holds
// the unit for a person to drive. Every process writes its output to "/orv/sim/log/NAME.log"
// of the root. SIGTERM, SIGINT and the end of its parent end the unit: the service, then the
// stand-ins, and the root unless it is kept.
#include "files/FileSystem.h"
#include "platform/common/logging/LoggingManager.h"
#include "sim/standin/StandInMain.h"
#include "sim/unit/ProgressView.h"
#include "sim/unit/SimulatedUnit.h"
#include "sim/unit/UnitDriver.h"
#include "sim/unit/UnitReport.h"
#include "sim/unit/UnitScenario.h"
#include "sim/unit/UnitSetup.h"
#include "sim/unitroot/UnitRoot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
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
// Its own log: reading the board's facts ahead of the unit's persistence would only log their
// absence.
const std::map<std::string, std::string> LOG_LEVELS{{"orv.system.common", "off"}};
// The bus clients that drive the update, when a stop signal ends the unit: their manager's end
// is then the unit's end in order, not an error to report.
const char* const BUS_CLIENT_LOG = "orv.communication.comclient";

// A step of the update (a start of the service, a whole update run) ends within this.
const int STEP_LIMIT_MS = 3600 * 1000;
// Set for the run inside the unit root.
const char* const INSIDE_VARIABLE = "KARVEX_SIM_INSIDE";
// Set by the unit-root runner: the root's path on the host.
const char* const HOST_ROOT_VARIABLE = "KARVEX_UNIT_ROOT";

// Bytes the unit's own files take in its root beside the payload: its NOR image, the other
// modules of the release and of the unit, the logs.
const uint64_t UNIT_FILES_BYTES = 64ULL * 1024 * 1024;

// The board variants the help describes, the default first.
const uint32_t DESCRIBED_VARIANTS[] = {UnitSetup::Options().m_BoardVariant, 0, 1};

// The numbers as ranges: "0 to 11, 21 to 26, 30".
std::string rangesOf(const std::vector<uint32_t>& numbers)
{
    std::string text;
    for (size_t i = 0; i < numbers.size();)
    {
        size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
        {
            ++last;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(numbers[i]) +
                (last > i ? " to " + std::to_string(numbers[last]) : "");
        i = last + 1;
    }
    return text;
}

// What --help prints; the variants' families as the unit derives them from its board.
std::string usage()
{
    std::string variants;
    for (const uint32_t variant : DESCRIBED_VARIANTS)
    {
        UnitSetup::Options options;
        options.m_BoardVariant = variant;
        variants += "                       " + std::to_string(variant) +
                    (variant == UnitSetup::Options().m_BoardVariant ? " (default)" : "") + ": " +
                    orv::sim::standin::joined(UnitSetup(options).getFamilyNames(), ", ") + "\n";
    }
    return "usage: karvex-sim [--variant N] [--board-version N] [--payload BYTES] [--keep]\n"
           "                  [--hold [--customer] | --stand-ins-only | --tester [--bench] | --customer |\n"
           "                   --bench]\n"
           "\n"
           "Runs a simulated unit in a fresh unit root: prepares its files and a signed release on the USB\n"
           "medium, starts the stand-in peers and the service, and drives a whole service update of the\n"
           "release as the HMI and the tester do, with a report at the end (exit 0 when every module was\n"
           "updated). Ctrl-C (SIGINT) or SIGTERM ends the unit at any moment, with the line \"karvex-sim:\n"
           "interrupted: the unit ends\" (\"terminated\" for SIGTERM); a held unit then exits 0, a run cut\n"
           "short 130 (143 for SIGTERM), and so does a held unit stopped before it holds.\n"
           "\n"
           "  --variant N        board variant, which decides the device families:\n" +
           variants +
           "                     the variants the unit knows: " + rangesOf(UnitSetup::knownVariants()) +
           "\n"
           "  --board-version N  board version the unit reports, 0 to " +
           std::to_string(UnitSetup::MAX_BOARD_VERSION) +
           " (default 1): the\n"
           "                     unit reports its hardware index, the version + 1, in one byte\n"
           "  --payload BYTES    size of the release's payload (default 262144), at most what the unit's\n"
           "                     file system holds: it is written on the medium and installed\n"
           "  --keep             keep the unit root afterwards; its path is printed\n"
           "  --hold             start the unit and hold it for a person: print the bus address and the\n"
           "                     commands that drive it, and wait until Ctrl-C or SIGTERM\n"
           "  --stand-ins-only   as --hold, without the service\n"
           "  --tester           the diagnosis tester chooses the medium, starts the release and closes\n"
           "                     the back documentation, instead of the HMI\n"
           "  --customer         a customer update: chosen by the customer on the HMI, no restart\n"
           "  --bench            leave the family devices' modules out and end with \"bench NAME VALUE\"\n"
           "                     lines (release bytes, update seconds, reference seconds, peak memory)\n"
           "  --help             this text\n";
}

// A command line it cannot run: what is wrong with it, then where the help is.
int usageError(const std::string& error)
{
    return orv::sim::standin::commandLineError("karvex-sim", error,
                                               "usage: karvex-sim [SWITCH]... (karvex-sim --help says what "
                                               "each does and which go together)\n");
}

// Switches that do nothing together: a held unit is driven by hand (neither the tester's run
// nor a benchmark), the stand-ins alone run no update, and the benchmark measures the update's
// run after the service's restart, which a customer update does without.
const char* const EXCLUSIVE_SWITCHES[][2] = {
    {"--tester", "--customer"},      {"--hold", "--stand-ins-only"},   {"--hold", "--tester"},
    {"--hold", "--bench"},           {"--stand-ins-only", "--tester"}, {"--stand-ins-only", "--customer"},
    {"--stand-ins-only", "--bench"}, {"--customer", "--bench"}};

// What is wrong with a payload the unit root's file system cannot hold; empty when it fits.
std::string payloadFault(const std::string& text, uint64_t payload, bool bench)
{
    const std::string folder = orv::sim::unitroot::UnitRoot::freshParent();
    const uint64_t free = orv::velmora::system::swdownload::utils::FileSystem::freeSpace(folder);
    // On the medium and installed by the update; with --bench copied once more as the reference.
    const uint64_t copies = bench ? 3 : 2;
    const uint64_t room = free > UNIT_FILES_BYTES ? (free - UNIT_FILES_BYTES) / copies : 0;
    if (payload <= room)
    {
        return std::string();
    }
    return orv::sim::standin::wrongValue("--payload", text,
                                         "at most " + std::to_string(room) + " bytes here") +
           ": the unit's file system (that of " + folder + ") has " + std::to_string(free) +
           " bytes free, and the payload is written " +
           (bench ? "three times: on the USB medium, where the update installs it and as the benchmark's copy"
                  : "twice: on the USB medium and where the update installs it");
}

// What keeps the unit root from being made where it is made; empty when nothing does.
std::string rootFolderFault()
{
    const std::string folder = orv::sim::unitroot::UnitRoot::freshParent();
    struct stat status;
    const int error = ::stat(folder.c_str(), &status) != 0         ? errno
                      : !S_ISDIR(status.st_mode)                   ? ENOTDIR
                      : ::access(folder.c_str(), W_OK | X_OK) != 0 ? errno
                                                                   : 0;
    if (error == 0)
    {
        return std::string();
    }
    return "cannot make the unit root in " + folder + (std::getenv("TMPDIR") != nullptr ? " (TMPDIR)" : "") +
           ": " + std::strerror(error);
}

// The unit a stop signal ends, once it exists.
std::mutex s_UnitMutex;
orv::sim::unit::SimulatedUnit* s_pUnit = nullptr; // guarded by s_UnitMutex
// The held unit holds: a stop then ends it from the main thread, as asked for.
bool s_Holding = false;   // guarded by s_UnitMutex
bool s_HoldEnded = false; // guarded by s_UnitMutex
std::condition_variable s_HoldEnd;

// Publishes the unit to the stop signal for its lifetime.
class StoppableUnit
{
public:
    explicit StoppableUnit(SimulatedUnit& unit)
    {
        std::lock_guard<std::mutex> lock(s_UnitMutex);
        s_pUnit = &unit;
    }
    ~StoppableUnit()
    {
        std::lock_guard<std::mutex> lock(s_UnitMutex);
        s_pUnit = nullptr;
    }
    StoppableUnit(const StoppableUnit&) = delete;
    StoppableUnit& operator=(const StoppableUnit&) = delete;
};

// While the main thread prepares and starts the unit and drives the update, a stop signal
// ends the unit from here and the program with it: the waits of the update are not cut short,
// and nothing more is started. Once a held unit holds, the main thread ends it.
void endOnStopSignal(sigset_t stopSignals)
{
    std::thread(
        [stopSignals]
        {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            std::lock_guard<std::mutex> lock(s_UnitMutex);
            const char* const how = signal == SIGINT ? "interrupted" : "terminated";
            if (s_Holding)
            {
                std::printf("karvex-sim: %s: the unit ends\n", how);
                std::fflush(stdout);
                s_HoldEnded = true;
                s_HoldEnd.notify_all();
                return;
            }
            std::printf("\nkarvex-sim: %s: the unit ends\n", how);
            std::fflush(stdout);
            std::map<std::string, std::string> levels = LOG_LEVELS;
            levels[BUS_CLIENT_LOG] = "off";
            orv::common::logging::LoggingManager::get().init(levels);
            if (s_pUnit != nullptr)
            {
                s_pUnit->end();
            }
            std::fflush(stdout);
            std::_Exit(128 + signal);
        })
        .detach();
}

// What a person needs to drive the unit held for them.
void printHoldInstructions(const SimulatedUnit& unit, const std::string& build, bool service, bool customer,
                           const std::string& releaseName)
{
    const std::string url = unit.getBusUrl();
    const char* pHostRoot = std::getenv(HOST_ROOT_VARIABLE);
    const std::string root = pHostRoot != nullptr ? pHostRoot : "the unit root";
    const std::string hmi = build + "/sim/hmi/karvex-hmi " + url;
    const std::string tester = build + "/sim/tester/karvex-tester " + url;
    std::printf("karvex-sim: the unit holds until Ctrl-C or SIGTERM\n"
                "  bus: %s\n"
                "  files: %s (logs in %s/orv/sim/log, the unit's own log unit.log)\n",
                url.c_str(), root.c_str(), root.c_str());
    if (!service)
    {
        std::printf("  the stand-ins only: no service runs\n");
        std::fflush(stdout);
        return;
    }
    std::printf("drive it from another terminal; the HMI follows the update through its restarts:\n"
                "  %s --follow-update --stay --timeout 120 \\\n"
                "      %s'send selection getMedia' 'expect selection getMedia' \\\n"
                "      'send selection setMedium 3' 'expect selection setMedium' \\\n"
                "      'send selection setRelease 0' 'expect selection setRelease' \\\n"
                "      'send selection checkConsistency' 'expect selection checkConsistency' \\\n"
                "      'send selection startDownload'\n",
                hmi.c_str(), customer ? "'send selection setUserZuru true' " : "");
    if (!customer)
    {
        std::printf("  once the summary shows (TriggerPanel 2), close the back documentation:\n"
                    "  %s confirm\n"
                    "or let the tester start the release and close the back documentation; the HMI must\n"
                    "still run beside it, in a terminal of its own until Ctrl-C, as after each restart the\n"
                    "service waits for its TriggerPanel request:\n"
                    "  %s --follow-update\n"
                    "  %s choose-medium 3\n"
                    "  %s start %s\n"
                    "  %s back-documentation; %s confirm\n",
                    tester.c_str(), hmi.c_str(), tester.c_str(), tester.c_str(), releaseName.c_str(),
                    tester.c_str(), tester.c_str());
    }
    std::printf("what the unit holds: %s read device-list\n"
                "kill the service at any moment (kill -9 PID, the pid of the last \"karvex started\" line):\n"
                "the unit boots it again as after a power loss and the update resumes\n",
                tester.c_str());
    std::fflush(stdout);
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

unsigned long long number(const char* text, unsigned long long max)
{
    return static_cast<unsigned long long>(
        orv::sim::standin::parseNumberIn(text, 0, static_cast<long long>(max)));
}

// A stop before the unit root is made: the exit code of a run cut short.
void endBeforeTheUnitRoot(int signal)
{
    ::_exit(128 + signal);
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
// physical floor of the same work (the release copied, made durable as the update must make its
// files, and every copied file hashed, by the system's tools, in this unit) and the service's peak
// memory.
void printBenchFigures(const SimulatedUnit& unit, const std::string& releaseFolder)
{
    const double update =
        secondsBetween(unit.getServiceLog(2), UnitScenario::UPDATE_RUN_START, UnitScenario::UPDATE_RUN_END);
    const std::string copy = "/tmp/karvex-bench-copy";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("cp -r " + releaseFolder + "/. " + copy + " && sync && find " + copy +
                                    " -type f -print0 | xargs -0 sha1sum > /dev/null")
                                       .c_str());
    const double reference = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(copy);
    // The floor beside it: the same bytes written once and synced once, and hashed once in memory,
    // by the benchmark's own tool where it was built.
    const std::string floorTool = buildDir() + "/bench/karvex_files_bench";
    if (::access(floorTool.c_str(), X_OK) == 0)
    {
        const std::string floor = "/tmp/karvex-bench-floor";
        std::FILE* pFloor =
            ::popen((floorTool + " floor " + releaseFolder + " " + floor + " hash").c_str(), "r");
        char line[128];
        while (pFloor != nullptr && std::fgets(line, sizeof line, pFloor) != nullptr)
        {
            std::printf("bench floor_%s", line);
        }
        if (pFloor != nullptr)
        {
            ::pclose(pFloor);
        }
        std::filesystem::remove_all(floor);
    }
    std::printf("bench release_bytes %llu\n", static_cast<unsigned long long>(treeBytes(releaseFolder)));
    std::printf("bench update_seconds %.3f\n", update);
    std::printf("bench reference_seconds %.3f%s\n", reference, status == 0 ? "" : " (failed)");
    std::printf("bench peak_rss_kib %llu\n", static_cast<unsigned long long>(unit.getPeakRssKiB(2)));
}

int run(int argc, char** argv)
{
    // Each line goes out as it is said, into a pipe or a file too: a run's steps take long.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (std::getenv(INSIDE_VARIABLE) == nullptr)
    {
        // Until the runner takes over, a stop ends it at once, nothing being made yet: also when
        // started with them ignored (in the background of a script), as the runner and the unit
        // take them whatever they inherit. So does the end of whoever started it, also when that
        // came before it could be told.
        ::signal(SIGINT, endBeforeTheUnitRoot);
        ::signal(SIGTERM, endBeforeTheUnitRoot);
        const pid_t parent = ::getppid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
        {
            ::raise(SIGTERM);
        }
    }
    orv::common::logging::LoggingManager::get().init(LOG_LEVELS);
    UnitSetup::Options setupOptions;
    std::string variantText;
    std::string payloadText;
    bool keep = false;
    bool standInsOnly = false;
    bool hold = false;
    bool bench = false;
    bool tester = false;
    bool customer = false;
    std::vector<std::string> switches;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h")
        {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        const bool takesValue = option == "--variant" || option == "--board-version" || option == "--payload";
        if (takesValue && i + 1 >= argc)
        {
            return usageError(orv::sim::standin::missingValue(option));
        }
        const unsigned long long max = option == "--payload"         ? LLONG_MAX
                                       : option == "--board-version" ? UnitSetup::MAX_BOARD_VERSION
                                                                     : UINT32_MAX;
        switches.push_back(option);
        unsigned long long value = 0;
        std::string text;
        if (takesValue)
        {
            text = argv[++i];
            try
            {
                value = number(text.c_str(), max);
            }
            catch (const std::invalid_argument&)
            {
                return usageError(
                    orv::sim::standin::wrongValue(option, text, "a number from 0 to " + std::to_string(max)));
            }
        }
        if (option == "--variant")
        {
            setupOptions.m_BoardVariant = static_cast<uint32_t>(value);
            variantText = text;
        }
        else if (option == "--board-version")
        {
            setupOptions.m_BoardVersion = static_cast<uint32_t>(value);
        }
        else if (option == "--payload")
        {
            setupOptions.m_PayloadBytes = value;
            payloadText = text;
        }
        else if (option == "--keep")
        {
            keep = true;
        }
        else if (option == "--tester")
        {
            tester = true;
        }
        else if (option == "--customer")
        {
            customer = true;
        }
        else if (option == "--bench")
        {
            bench = true;
            setupOptions.m_FamilyModules = false;
        }
        else if (option == "--hold")
        {
            hold = true;
        }
        else if (option == "--stand-ins-only")
        {
            standInsOnly = true;
            hold = true;
        }
        else
        {
            return usageError(option.rfind('-', 0) == 0 ? orv::sim::standin::unknownSwitch(option)
                                                        : "unknown argument '" + option + "'");
        }
    }
    const auto given = [&switches](const char* pSwitch)
    { return std::find(switches.begin(), switches.end(), pSwitch) != switches.end(); };
    for (const auto& pair : EXCLUSIVE_SWITCHES)
    {
        if (given(pair[0]) && given(pair[1]))
        {
            return usageError(std::string(pair[0]) + " and " + pair[1] + " exclude each other");
        }
    }
    if (!UnitSetup(setupOptions).knowsVariant())
    {
        return usageError(orv::sim::standin::wrongValue("--variant", variantText,
                                                        "a variant the unit knows (" +
                                                            rangesOf(UnitSetup::knownVariants()) + ")"));
    }
    if (std::getenv(INSIDE_VARIABLE) == nullptr)
    {
        // Before the unit root is made: nothing is written for a payload that does not fit.
        std::string fault = rootFolderFault();
        if (fault.empty())
        {
            fault = payloadFault(payloadText, setupOptions.m_PayloadBytes, bench);
        }
        if (!fault.empty())
        {
            return usageError(fault);
        }
        return enterUnitRoot(argc, argv, keep);
    }
    UnitSetup::requireUnitRoot();
    // Before any thread starts: the stop signals are taken by sigwait only.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();
    endOnStopSignal(stopSignals);

    ProgressView view(stdout, ::isatty(STDOUT_FILENO) != 0);
    const std::string build = buildDir();
    const std::string service = build + "/program/karvex";
    if (!standInsOnly && !exists(service))
    {
        std::printf("karvex-sim: the service is not built (%s): the stand-ins only\n", service.c_str());
        standInsOnly = true;
        hold = true;
    }
    if (!standInsOnly)
    {
        setupOptions.m_KarvexProgram = service;
    }
    setupOptions.m_OnPayloadWritten = [&view](uint64_t written, uint64_t total)
    { view.payload(written, total); };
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
    view.finish();
    if (bench)
    {
        // A unit meets its medium at rest: the release just written is flushed here, so the
        // update's first sync does not write it out on the update's time.
        ::sync();
    }

    SimulatedUnit::Options unitOptions;
    unitOptions.m_BuildDir = build;
    unitOptions.m_OnUnitLine = [&view](const std::string& line) { view.line("unit: " + line); };
    SimulatedUnit unit(setup, unitOptions);
    const StoppableUnit stoppable(unit);
    unit.startStandIns();
    if (!standInsOnly)
    {
        unit.startService();
    }
    if (hold)
    {
        // It holds before it says so: a stop that comes once the instructions are out ends it as
        // a held unit.
        {
            std::lock_guard<std::mutex> lock(s_UnitMutex);
            s_Holding = true;
        }
        printHoldInstructions(unit, build, !standInsOnly, customer, setupOptions.m_ReleaseName);
        std::unique_lock<std::mutex> lock(s_UnitMutex);
        s_HoldEnd.wait(lock, [] { return s_HoldEnded; });
        return 0;
    }
    UnitDriver driver(unit.getBusUrl(), nullptr,
                      [&view](const UnitProgress& progress) { view.progress(progress); });
    UnitScenario scenario(unit, driver, STEP_LIMIT_MS,
                          [&view](const std::string& step) { view.line("== " + step); });
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> devices = setup.getDevices();
    const bool done = tester     ? scenario.runTesterUpdate(setupOptions.m_ReleaseName, devices)
                      : customer ? scenario.runCustomerUpdate(setupOptions.m_ReleaseName, devices)
                                 : scenario.runServiceUpdate(setupOptions.m_ReleaseName, devices);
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
