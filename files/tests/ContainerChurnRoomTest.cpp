// Unit files written in place of their old files, one after another on an ext4 of the test's own
// with room for each only where its old file goes, while beside them containers of every shape
// (see ContainerRoomTest) start and stop, each living half a second to two seconds, for 20 seconds:
// a copy may meet a container at any moment of its start or end, its overlay mounted or not yet,
// its process before or after its pivot_root. What a container holds is never an old file, so no
// copy is refused.
#include "files/tests/Container.h"
#include "files/tests/InPlaceTry.h"
#include "files/tests/LoopPartition.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using orv::test::Container;
using orv::test::InPlaceTry;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::Way;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
constexpr auto CHURN = std::chrono::seconds(20);

// The shapes the containers take in turn, their layers on a tmpfs of the test's own (but the one
// that makes its own).
std::vector<Container::Shape> shapes()
{
    std::vector<Container::Shape> all(8);
    all[0].m_Mapped = true; // plain, its file mapped
    all[1].m_Lowers = 20;   // many layers named relative to the mounter's working folder
    all[1].m_RelativeNames = true;
    all[2].m_Lowers = 130;
    all[2].m_RelativeNames = true;
    all[3].m_DataOnlyLayer = true;
    all[4].m_Mounter = Container::Mounter::CONTAINER;
    all[5].m_Mounter = Container::Mounter::ROOTLESS_CONTAINER;
    all[6].m_LayersOnItsOwnTmpfs = true;
    all[7].m_Inner = true;
    all[7].m_Mapped = true;
    return all;
}

// Starts and stops containers until told to stop or its time is up: each started as soon as the
// last one ended, in the next shape the machine gives.
class Churn
{
public:
    Churn(std::string scratch, std::string layers)
        : m_Scratch(std::move(scratch)), m_Layers(std::move(layers))
    {
        m_Thread = std::thread([this] { run(); });
    }
    ~Churn() { join(); }
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;

    bool running() const { return !m_Done.load(); }
    void join()
    {
        stop();
        if (m_Thread.joinable())
        {
            m_Thread.join();
        }
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
        m_Wake.notify_all();
    }
    /// How many containers it started.
    unsigned started() const { return m_Started.load(); }
    /// Why the machine gave none of some shapes; once it ended.
    const std::string& whyNot() const { return m_WhyNot; }

private:
    void run()
    {
        // A descriptor table of the thread's own, of none of the copies' descriptors: a container
        // forked meanwhile would hold one (a lease the copy took and let go) until it closed it.
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE) != 0)
        {
            ADD_FAILURE() << "no descriptor table of the thread's own: " << std::strerror(errno);
            m_Done = true;
            return;
        }
        std::vector<Container::Shape> cycle = shapes();
        std::mt19937 random(20261216);
        std::uniform_int_distribution<int> lifetime(500, 2000);
        const auto end = std::chrono::steady_clock::now() + CHURN;
        for (unsigned index = 0;
             !cycle.empty() && std::chrono::steady_clock::now() < end && !::testing::Test::HasFailure();
             ++index)
        {
            const std::size_t pick = index % cycle.size();
            Container::Shape shape = cycle[pick];
            const std::string name = std::to_string(index);
            shape.m_LayersIn = (shape.m_LayersOnItsOwnTmpfs ? m_Scratch : m_Layers) + "/c" + name;
            const std::string root = m_Scratch + "/root" + name;
            fs::create_directory(root);
            std::string whyNot;
            {
                const std::unique_ptr<Container> pContainer = Container::start(shape, root, whyNot);
                if (!pContainer)
                {
                    m_WhyNot += "\n" + whyNot;
                    cycle.erase(cycle.begin() + static_cast<std::ptrdiff_t>(pick));
                }
                else
                {
                    ++m_Started;
                    std::unique_lock<std::mutex> lock(m_Mutex);
                    m_Wake.wait_for(lock, std::chrono::milliseconds(lifetime(random)),
                                    [this] { return m_Stop; });
                }
            }
            std::error_code ignored;
            fs::remove_all(shape.m_LayersIn, ignored);
            fs::remove(root, ignored);
            if (m_Stop)
            {
                break;
            }
        }
        m_Done = true;
    }

    std::string m_Scratch;
    std::string m_Layers;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stop = false; // guarded by m_Mutex
    std::atomic<bool> m_Done{false};
    std::atomic<unsigned> m_Started{0};
    std::string m_WhyNot; // written by the thread only, read once it ended
    std::thread m_Thread;
};

} // namespace

TEST(ContainerChurnRoomTest, NoCopyThatFitsIsRefusedWhileContainersStartAndStop)
{
    std::string whyNot;
    const std::unique_ptr<InPlaceTry> pTry = InPlaceTry::make(Way::UNIT_FILE, whyNot);
    if (!pTry)
    {
        GTEST_SKIP() << whyNot;
    }
    LoopFormat tmpfs;
    tmpfs.kind = LoopFormat::Kind::TMPFS;
    tmpfs.mountPoint = pTry->scratch() + "/layers";
    const std::unique_ptr<LoopPartition> pLayers =
        LoopPartition::make(pTry->scratch(), whyNot, 16 * 1048576, tmpfs);
    if (!pLayers)
    {
        GTEST_SKIP() << whyNot;
    }
    // A rootless container's users reach its layers and root below the test's folder.
    fs::permissions(pTry->scratch(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    Churn churn(pTry->scratch(), pLayers->root());
    // Room for the new file only in place, up to nearly enough beside.
    const uint64_t rooms[] = {200 * KIB, 240 * KIB, 280 * KIB};
    unsigned tries = 0;
    for (; churn.running() && !::testing::Test::HasFailure(); ++tries)
    {
        pTry->expectAllNew(rooms[tries % 3]);
    }
    churn.join();
    RecordProperty("copies", static_cast<int>(tries));
    RecordProperty("containers", static_cast<int>(churn.started()));
    if (churn.started() == 0 && !::testing::Test::HasFailure())
    {
        GTEST_SKIP() << "no container to be had here:" << churn.whyNot();
    }
}
