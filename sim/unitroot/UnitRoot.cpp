#include "sim/unitroot/UnitRoot.h"

#include "platform/common/os/Random.h"
#include "sim/unitroot/UnitRootMark.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::sim::unitroot
{

namespace fs = std::filesystem;

namespace
{
// Host directories of programs and libraries: links on a merged-/usr system, else bound.
const char* const SYSTEM_DIRECTORIES[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Host files the dynamic loader and name look-ups read, bound when present.
const char* const SYSTEM_FILES[] = {"/etc/ld.so.cache", "/etc/passwd", "/etc/group", "/etc/nsswitch.conf"};
// The unit's own directories.
const char* const UNIT_DIRECTORIES[] = {"orv", "orv/etc", "orv/var", "orv/tmp", "media", "etc",
                                        "usr", "proc",    "dev",     "sys",     "var",   "run"};
const char* const BUBBLEWRAP = "bwrap";
const char* const HOST_ROOT_VARIABLE = "KARVEX_UNIT_ROOT";

std::string canonicalRoot(const std::string& root)
{
    if (root.empty())
    {
        throw std::runtime_error("unit root: no directory given");
    }
    std::error_code error;
    const fs::path path = fs::weakly_canonical(fs::absolute(root), error);
    if (error || path == "/" || path.empty())
    {
        throw std::runtime_error("unit root: refusing \"" + root + "\" as a root");
    }
    return path.string();
}

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first stop signal that came, 0 before any: once set, nothing more is started.
volatile sig_atomic_t s_Stop = 0;
// Where a stop signal goes: the running command, or bubblewrap's process group while the
// command is not known yet (a probe, or a start still setting the root up), which is ended
// then. Changed only with the stop signals blocked.
volatile sig_atomic_t s_Child = 0;
volatile sig_atomic_t s_ChildIsCommand = 0;
// A run ended by a stop before its command ran (main thread only).
bool s_StoppedBeforeCommand = false;

// The command ends the way its runner is asked to end (and the runner can clean up). Before
// the command runs, nothing of the unit has started and there is nothing to end cleanly.
void keepStopSignal(int signal)
{
    const int savedErrno = errno;
    if (s_Stop == 0)
    {
        s_Stop = signal;
    }
    const pid_t child = static_cast<pid_t>(s_Child);
    if (child > 0 && s_ChildIsCommand != 0)
    {
        ::kill(child, signal);
    }
    else if (child > 0)
    {
        ::kill(-child, SIGKILL);
    }
    errno = savedErrno;
}

const int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t stopSignalSet()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : STOP_SIGNALS)
    {
        sigaddset(&signals, signal);
    }
    return signals;
}

// Sets where a stop signal goes, with the stop signals blocked so the handler never sees half
// of it.
void setChild(pid_t child, bool isCommand)
{
    const sigset_t stops = stopSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    s_Child = child;
    s_ChildIsCommand = isCommand ? 1 : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The sandboxed command's own pid, from bubblewrap's info (JSON with "child-pid"); 0 when
// it does not come (bubblewrap failed before starting it).
pid_t readChildPid(int infoFd)
{
    std::string info;
    char chunk[256];
    while (info.find('}') == std::string::npos)
    {
        const ssize_t count = ::read(infoFd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            break;
        }
        info.append(chunk, static_cast<size_t>(count));
    }
    const std::string::size_type key = info.find("\"child-pid\"");
    const std::string::size_type colon = key == std::string::npos ? key : info.find(':', key);
    return colon == std::string::npos
               ? 0
               : static_cast<pid_t>(std::strtol(info.c_str() + colon + 1, nullptr, 10));
}

// Runs bubblewrap (words[0]) and returns its exit code, which is the command's. Once a stop
// signal came it starts nothing and returns 128 + the signal; so it does too when one comes
// before the command runs, after ending bubblewrap's group. Later stop signals are passed on to
// the command itself: bubblewrap would die of them and take the command down without letting
// it end cleanly. A probe's command is never passed one: the probe is ended.
int spawnAndWait(std::vector<std::string> words, bool probe)
{
    UnitRoot::keepStopSignals();
    int info[2];
    if (::pipe2(info, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("unit root: pipe failed");
    }
    words.insert(words.begin() + 1, {"--info-fd", std::to_string(info[1])});
    std::vector<char*> argv;
    for (std::string& word : words)
    {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    const sigset_t stops = stopSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    const int stoppedAlready = s_Stop;
    const pid_t child = stoppedAlready != 0 ? -1 : ::fork();
    if (child < 0)
    {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::close(info[0]);
        ::close(info[1]);
        if (stoppedAlready != 0)
        {
            s_StoppedBeforeCommand = !probe;
            return 128 + stoppedAlready;
        }
        throw std::runtime_error("unit root: fork failed");
    }
    if (child == 0)
    {
        for (int signal : STOP_SIGNALS)
        {
            ::signal(signal, SIG_DFL);
        }
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        // Out of the terminal's foreground group: a Ctrl-C there would end bubblewrap, and the
        // command with it, before the command could end its own way; it reaches the runner,
        // which passes it on as for a signal to its pid alone. Output to the terminal and a read
        // from it must not stop the group for being in the background.
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);
        ::signal(SIGTTIN, SIG_IGN);
        ::fcntl(info[1], F_SETFD, 0);
        if (probe)
        {
            ::close(STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // Set on both sides: a stop right after the fork ends the whole group.
    ::setpgid(child, child);
    s_Child = child;
    s_ChildIsCommand = 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(info[1]);
    const pid_t command = readChildPid(info[0]);
    ::close(info[0]);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    const bool stoppedBefore = s_Stop != 0;
    if (command > 0 && !probe && !stoppedBefore)
    {
        s_Child = command;
        s_ChildIsCommand = 1;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            setChild(0, false);
            throw std::runtime_error("unit root: waitpid failed");
        }
    }
    setChild(0, false);
    s_StoppedBeforeCommand = stoppedBefore && !probe;
    return stoppedBefore ? 128 + s_Stop : exitCodeOf(status);
}

// Whether bubblewrap needs a user namespace here; asked once per process. A probe ended by a
// stop signal tells nothing: the answer is left open, and the caller starts nothing anyway.
bool needsUserNamespace(const std::string& root)
{
    static std::mutex s_Mutex;
    static int s_Mode = -1; // guarded by s_Mutex: -1 not known, 0 no, 1 yes, 2 bubblewrap cannot
    std::lock_guard<std::mutex> lock(s_Mutex);
    for (int userNamespace = 0; s_Mode < 0 && userNamespace < 2; ++userNamespace)
    {
        const int code =
            spawnAndWait(UnitRoot::commandLine(root, {"/bin/true"}, {}, userNamespace != 0), true);
        if (s_Stop != 0)
        {
            return false;
        }
        if (code == 0)
        {
            s_Mode = userNamespace;
        }
    }
    if (s_Mode < 0)
    {
        s_Mode = 2;
    }
    if (s_Mode == 2)
    {
        throw std::runtime_error("unit root: bubblewrap cannot set up a root here (is the package bubblewrap "
                                 "installed, and are mount or user namespaces allowed?)");
    }
    return s_Mode == 1;
}
// A unit without fused keys reads its secure-communication key from its configuration.
// Each simulated unit gets a key of its own, which every process started on the root
// (karvex and the trusted-services stand-in) reads; an existing key is kept.
void provideFallbackKey(const fs::path& base)
{
    using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;
    const fs::path file = base / fs::path(SecureCommunicationProxyIMX6::FALLBACK_KEY_FILE).relative_path();
    std::error_code error;
    if (fs::exists(fs::symlink_status(file, error)))
    {
        return;
    }
    fs::create_directories(file.parent_path());
    unsigned char key[16];
    for (size_t i = 0; i < sizeof key; i += sizeof(uint32_t))
    {
        const uint32_t word = orv::common::system::os::random::next();
        std::memcpy(key + i, &word, sizeof word);
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        throw std::runtime_error("unit root: cannot create " + file.string());
    }
    const bool written = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key);
    ::close(fd);
    if (!written)
    {
        fs::remove(file, error);
        throw std::runtime_error("unit root: cannot write " + file.string());
    }
}

} // namespace

void UnitRoot::prepare(const std::string& root)
{
    const fs::path base = canonicalRoot(root);
    fs::create_directories(base);
    for (const char* directory : UNIT_DIRECTORIES)
    {
        fs::create_directories(base / directory);
    }
    fs::create_directories(base / "tmp");
    fs::permissions(base / "tmp", fs::perms::all | fs::perms::sticky_bit);
    for (const char* directory : SYSTEM_DIRECTORIES)
    {
        std::error_code error;
        const fs::path host(directory);
        const fs::path inside = base / host.relative_path();
        if (fs::is_symlink(host, error) && !fs::exists(fs::symlink_status(inside, error)))
        {
            fs::create_symlink(fs::read_symlink(host), inside);
        }
    }
    provideFallbackKey(base);
    UnitRootMark::write(base);
}

std::string UnitRoot::freshParent()
{
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

std::string UnitRoot::createFresh()
{
    const std::string folder = freshParent();
    std::string pattern = folder + "/karvex-unit-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr)
    {
        throw std::runtime_error("unit root: cannot make a fresh root in " + folder + ": " +
                                 std::strerror(errno));
    }
    return pattern;
}

void UnitRoot::remove(const std::string& root)
{
    std::error_code ignored;
    fs::remove_all(canonicalRoot(root), ignored);
}

std::vector<std::string> UnitRoot::commandLine(const std::string& root,
                                               const std::vector<std::string>& command,
                                               const Options& options, bool userNamespace)
{
    const std::string base = canonicalRoot(root);
    std::vector<std::string> words{BUBBLEWRAP, "--die-with-parent"};
    if (userNamespace)
    {
        words.insert(words.end(), {"--unshare-user", "--uid", "0", "--gid", "0"});
    }
    words.insert(words.end(), {"--bind", base, "/", "--ro-bind", "/usr", "/usr"});
    for (const char* directory : SYSTEM_DIRECTORIES)
    {
        std::error_code error;
        if (!fs::is_symlink(directory, error) && fs::is_directory(directory, error))
        {
            words.insert(words.end(), {"--ro-bind", directory, directory});
        }
    }
    for (const char* file : SYSTEM_FILES)
    {
        words.insert(words.end(), {"--ro-bind-try", file, file});
    }
    // The service's look for the files the kernel holds reads the loop devices in /sys.
    words.insert(words.end(), {"--proc", "/proc", "--dev", "/dev", "--ro-bind", "/sys", "/sys"});
    for (const std::string& path : options.m_ReadOnly)
    {
        words.insert(words.end(), {"--ro-bind", path, path});
    }
    for (const std::string& path : options.m_Writable)
    {
        words.insert(words.end(), {"--bind", path, path});
    }
    // Host settings that point outside the root; where the root lies on the host, for a
    // program inside that tells a person where to look.
    words.insert(words.end(),
                 {"--unsetenv", "ORV_IPC_DIR", "--unsetenv", "TMPDIR", "--setenv", HOST_ROOT_VARIABLE, base});
    words.insert(words.end(),
                 {"--chdir", options.m_WorkingDirectory.empty() ? "/" : options.m_WorkingDirectory});
    words.push_back("--");
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

int UnitRoot::run(const std::string& root, const std::vector<std::string>& command, const Options& options)
{
    if (command.empty())
    {
        throw std::runtime_error("unit root: no command given");
    }
    prepare(root);
    const bool userNamespace = needsUserNamespace(root);
    return spawnAndWait(commandLine(root, command, options, userNamespace), false);
}

void UnitRoot::keepStopSignals()
{
    struct sigaction keep = {};
    keep.sa_handler = keepStopSignal;
    // One stop at a time: the handler reads and writes the shared state.
    keep.sa_mask = stopSignalSet();
    for (int signal : STOP_SIGNALS)
    {
        ::sigaction(signal, &keep, nullptr);
    }
}

bool UnitRoot::stoppedBeforeCommand()
{
    return s_StoppedBeforeCommand;
}

} // namespace orv::sim::unitroot
