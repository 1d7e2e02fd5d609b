// Runs in a fresh unit root: the animation files and the flash image are the unit's own.
#include "devices/local/BootAnimFlasher.h"

#include "devices/local/FlashDriverAdapter.h"
#include "devices/local/LocalDevice.h"
#include "devices/local/NorFlashChipModel.h"
#include "foundation/BootAnimHooks.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "foundation/ZuruWorker.h"
#include "metainfo/testsupport/TestFiles.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/FakeTimePump.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/PersistentDownloadSystem.h"
#include "state/testsupport/InProcessPersistenceClient.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>

using namespace orv::velmora::system::swdownload;
using anim::BootAnimFlasher;
using device::FlashDriverAdapter;
using device::LocalDevice;
using device::NorFlashChipModel;
using metainfo::test::TestFiles;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::common::types::SmartPtr;
using orv::test::eventually;
using utils::ThreadControl;

namespace
{

// Byte offsets into the chip image: the area starts at 7 MiB and spans 1 MiB, eight blocks of
// 0x20000 bytes. The flash bus counts 16-bit words instead, so these values must be halved before
// they are compared with a word address.
constexpr uint32_t AREA = 0x700000;
constexpr uint32_t AREA_SIZE = 0x100000;
constexpr uint32_t BLOCK = 0x20000;

// Reads the image file directly rather than through the adapter, so a check sees what has really
// reached the file. If the read falls short, the rest of the result stays '\0', which differs from
// erased flash (0xff).
std::string flashBytes(uint32_t offset, uint32_t length)
{
    std::ifstream file(FlashDriverAdapter::DEFAULT_IMAGE_PATH, std::ios::binary);
    file.seekg(offset);
    std::string bytes(length, '\0');
    file.read(&bytes[0], length);
    return bytes;
}

// Repeatable noise from a linear congruential generator whose arithmetic wraps at 32 bits; the top
// byte of each state is kept. Seed 1 gives the state 0x41C67EA6 and so the first byte 0x41. The
// same seed always yields the same bytes, and different seeds serve as different animations.
std::string pattern(std::size_t length, uint32_t seed)
{
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        bytes += static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Holds the first write into the animation area after arm() until release().
struct Gate
{
    // Must run before the signal that leads to the write, or the write may pass unheld. It also
    // closes the gate again after an earlier release(), so one Gate can serve several writes in a
    // test.
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Armed = true;
        m_Reached = false;
        m_Open = false;
    }
    void hold(uint32_t wordAddress)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The bounds are word addresses, 0x380000 up to but not including 0x400000. Command writes
        // to low addresses such as 0x555 fall outside and pass.
        if (m_Armed && wordAddress >= AREA / 2 && wordAddress < (AREA + AREA_SIZE) / 2)
        {
            // Disarming here makes the hold one-shot: the many writes that follow in the same
            // update run through without stopping.
            m_Armed = false;
            m_Reached = true;
            m_Cv.notify_all();
            // The wait gives up the mutex, which lets waitReached() and release() in while the
            // writer is held. The predicate also covers a release() that comes before the wait.
            m_Cv.wait(lock, [this] { return m_Open; });
        }
    }
    bool waitReached()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The limit turns a write that never comes into a false result and a failed assertion
        // instead of a hanging test.
        return m_Cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_Reached; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Cv.notify_all();
    }

    std::mutex m_Mutex; // guards the flags
    std::condition_variable m_Cv;
    bool m_Armed = false;
    bool m_Reached = false;
    bool m_Open = false;
};

// Chip model that asks the gate before each word. The held word is not yet in the model, so the
// image is still without it until release(). The gate is only referenced and must outlive every
// bus built on it.
class GatedFlash : public NorFlashChipModel
{
public:
    GatedFlash(const std::string& image, orv::common::ipc::Object* pGpio, Gate& gate)
        : NorFlashChipModel(image, pGpio), m_Gate(gate)
    {
    }
    void writeWord(uint32_t wordAddress, uint16_t value) override
    {
        m_Gate.hold(wordAddress);
        NorFlashChipModel::writeWord(wordAddress, value);
    }

private:
    Gate& m_Gate;
};

// Sets up a flasher over a fresh image with m_Old in the animation area, its worker and a pump for
// the fake time. Tests call start(), signal a number and then follow the flasher through its log
// lines and the thread status of slot 0.
class BootAnimFlasherTest : public ::testing::Test
{
protected:
    BootAnimFlasherTest()
    {
        // Erased NOR flash reads as 0xff, so the image starts blank except for the old animation.
        // It is written before anything can open it.
        std::string flash(NorFlashChipModel::SIZE, '\xff');
        flash.replace(AREA, m_Old.size(), m_Old);
        TestFiles::write(FlashDriverAdapter::DEFAULT_IMAGE_PATH, flash);
        // The flags are static and outlast a fixture; a restart flag left set would stop the next
        // loop before it begins.
        ThreadControl::clearFlags(0xFF);
        m_Options.m_StorePath = m_Dir.file("persmaster.store");
        m_pStore = std::make_unique<PersistentDownloadSystem>(
            std::make_shared<testsupport::InProcessPersistenceClient>(m_Options));
        m_pFlasher = std::make_unique<BootAnimFlasher>(*m_pStore, m_pUnit);
        m_Control.setBootAnimFlasher(m_pFlasher.get());
        // The pause before a write and the flash's protection pauses pass at once, on the
        // worker that writes.
        m_pPump = std::make_unique<orv::test::FakeTimePump>(
            m_Clock, m_Pool.getWorker(utils::ZuruThreadPool::WORKER_ANIM).getName(), 1000);
    }
    ~BootAnimFlasherTest() override
    {
        // The flag comes first so that the loop finds a reason to end while waitForTermination()
        // waits for it. The pump goes last, because a pause on the worker may still need the fake
        // time to move.
        ThreadControl::setFlags(ThreadControl::FLAG_RESTART);
        m_Control.waitForTermination();
        m_Pool.stopAll();
        m_Control.setBootAnimFlasher(nullptr);
        // A factory set by a test refers to that test's own Gate, so no later adapter may be built
        // through it.
        FlashDriverAdapter::setBusFactory({});
        ThreadControl::clearFlags(0xFF);
        m_pPump.reset();
    }

    void start()
    {
        m_pFlasher->start(m_Pool);
        m_Pool.getWorker(utils::ZuruThreadPool::WORKER_ANIM).start();
        // Without this wait a test could set the restart flag before the loop has begun, and the
        // loop would end at its early stop check instead of the one under test.
        ASSERT_TRUE(eventually([] { return ThreadControl::getStatus(0) == ThreadControl::STATUS_RUN; }));
    }

    // Counts over the whole test, not since the last call, so expected numbers add up across
    // signals. Level 0 matches every level. Only events of the animation logger are seen.
    int count(const std::string& fragment, uint32_t level = 0) const
    {
        int found = 0;
        for (const auto& event : m_Log->getEvents())
        {
            found += event.m_LoggerName == "orv.system.zuru.anim" && (level == 0 || event.m_Level == level) &&
                     event.m_Message.find(fragment) != std::string::npos;
        }
        return found;
    }

    // Waits until the check has passed its pause and begun to write.
    void passPause()
    {
        // Compares with the updates already seen: after one update m_Started is 1 and the next
        // call waits for a second line, so an old line cannot satisfy it.
        ASSERT_TRUE(eventually([this] { return count("boot animation update started") > m_Started; }));
        ++m_Started;
    }

    // Fills the first block and 500 bytes of the second, so an update has old content to erase
    // beyond the end of a shorter file.
    const std::string m_Old = pattern(BLOCK + 500, 1);
    FakeClock m_Clock;
    LogCapture m_Log;
    orv::test::TemporaryDirectory m_Dir;
    testsupport::InProcessPersistenceClient::Options m_Options;
    std::unique_ptr<PersistentDownloadSystem> m_pStore;
    SmartPtr<LocalDevice> m_pUnit{new LocalDevice("cpuplus")};
    ThreadControl m_Control;
    utils::ZuruThreadPool m_Pool;
    std::unique_ptr<BootAnimFlasher> m_pFlasher;
    int m_Started = 0;
    std::unique_ptr<orv::test::FakeTimePump> m_pPump;
};

TEST_F(BootAnimFlasherTest, writesTheBlocksOfADifferingFileAndLeavesAMatchingOneAlone)
{
    TestFiles::write(BootAnimFlasher::animationFile(7), m_Old);
    const std::string tail = flashBytes(AREA + 2 * BLOCK, 16);
    start();
    // This signal goes through ThreadControl and the next through the hook in anim, so both routes
    // to the registered flasher are exercised.
    ThreadControl::setWantedBootAnim(7);
    ASSERT_TRUE(eventually([this] { return count("file matches image", 3) == 1; }));
    EXPECT_EQ(0, count("update started"));

    // Differs in its last byte, and shorter than the old content: the two blocks it covers
    // are erased and written, the rest of the area keeps its bytes.
    std::string next = m_Old.substr(0, BLOCK + 100);
    // Every other byte equals the flash, so the comparison has to reach offset BLOCK + 99 to
    // notice a difference.
    next.back() = static_cast<char>(~next.back());
    TestFiles::write(BootAnimFlasher::animationFile(3), next);
    anim::setWantedBootAnim(m_Control, 3);
    passPause();
    ASSERT_TRUE(eventually([this] { return count("boot animation update done", 3) == 1; }));
    EXPECT_EQ(next, flashBytes(AREA, static_cast<uint32_t>(next.size())));
    // These 130972 bytes include offsets BLOCK + 100 to BLOCK + 499, which held old content.
    // Finding 0xff there shows that the second block was erased, not just overwritten.
    EXPECT_EQ(std::string(2 * BLOCK - next.size(), '\xff'),
              flashBytes(AREA + static_cast<uint32_t>(next.size()),
                         2 * BLOCK - static_cast<uint32_t>(next.size())));
    EXPECT_EQ(tail, flashBytes(AREA + 2 * BLOCK, 16));
    // Walks the raw events because count() looks at the animation logger alone. One line is
    // expected over both checks, of which only the second wrote.
    int enabled = 0;
    for (const auto& event : m_Log->getEvents())
    {
        enabled += event.m_Message.find("Parallel Flash Write Protection enabled") != std::string::npos;
    }
    EXPECT_EQ(1, enabled);
    EXPECT_EQ(ThreadControl::STATUS_RUN, ThreadControl::getStatus(0));
}

TEST_F(BootAnimFlasherTest, unusableFilesEndTheCycleAndLeaveTheFlash)
{
    // One byte more than the area holds, the smallest size that must be refused. Number 4 is a
    // folder and number 9 does not exist; both end in the same message.
    TestFiles::write(BootAnimFlasher::animationFile(1), std::string(AREA_SIZE + 1, 'x'));
    TestFiles::write(BootAnimFlasher::animationFile(2), "");
    TestFiles::makeFolders(BootAnimFlasher::animationFile(4) + "/");
    const std::string before = flashBytes(AREA, AREA_SIZE);
    start();
    const struct
    {
        uint8_t number;
        const char* error;
    } cases[] = {
        {1, "openFile: file to long: /orv/etc/startanim/startup_1.boot"},
        {2, "openFile: empty boot animation file: /orv/etc/startanim/startup_2.boot"},
        {4, "openFile: invalid boot animation file: /orv/etc/startanim/startup_4.boot"},
        {9, "openFile: invalid boot animation file: /orv/etc/startanim/startup_9.boot"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        m_pFlasher->setWantedAnim(c.number);
        const std::string line = std::string("BootAnimFlasher::loopToCheckBootAnim(): Exception: ") + c.error;
        // Each error must appear before the next number is sent, since signals that arrive during
        // a check merge and a case would be lost. That later cases get an answer shows the loop
        // survives the exception.
        ASSERT_TRUE(eventually([&] { return count(line, 4) == 1; }));
    }
    EXPECT_EQ(before, flashBytes(AREA, AREA_SIZE));
    EXPECT_EQ(ThreadControl::STATUS_RUN, ThreadControl::getStatus(0));
}

TEST_F(BootAnimFlasherTest, signalsDuringAWriteMergeAndShutDownWaitsForIt)
{
    Gate gate;
    // Has to be in place before the flasher opens the flash. Each bus it builds shares the one
    // gate.
    FlashDriverAdapter::setBusFactory(
        [&gate](orv::common::ipc::Object* pGpio)
        { return std::make_unique<GatedFlash>(FlashDriverAdapter::getImagePath(), pGpio, gate); });
    const std::string next = pattern(3000, 2);
    TestFiles::write(BootAnimFlasher::animationFile(3), next);
    // Same bytes as file 3, so once 3 is written the check for 6 ends in a match, which the test
    // can wait for without a second write.
    TestFiles::write(BootAnimFlasher::animationFile(6), next);
    start();
    gate.arm();
    m_pFlasher->setWantedAnim(3);
    passPause();
    ASSERT_TRUE(gate.waitReached());
    EXPECT_EQ(ThreadControl::STATUS_LOCK, ThreadControl::getStatus(0));
    // Two numbers during the write: one more check, for the last.
    m_pFlasher->setWantedAnim(5);
    m_pFlasher->setWantedAnim(6);
    gate.release();
    ASSERT_TRUE(eventually([this] { return count("file matches image") == 1; }));
    // One signal for 3 and one for 5 and 6 together. File 5 does not exist, so a check of it would
    // have logged an error with its path.
    EXPECT_EQ(2, count("got signaled"));
    EXPECT_EQ(0, count("startup_5"));
    EXPECT_EQ(next, flashBytes(AREA, static_cast<uint32_t>(next.size())));

    // A stop while a write runs: shut-down waits for its end, then the loop ends.
    const std::string last = pattern(5000, 3);
    TestFiles::write(BootAnimFlasher::animationFile(8), last);
    gate.arm();
    m_pFlasher->setWantedAnim(8);
    passPause();
    ASSERT_TRUE(gate.waitReached());
    ThreadControl::setFlags(ThreadControl::FLAG_RESTART);
    // waitForTermination() blocks until the loop ends, and the loop is held at the gate that this
    // thread has to open, so the call needs a thread of its own.
    auto done = std::async(std::launch::async, [this] { m_Control.waitForTermination(); });
    ASSERT_TRUE(eventually(
        [this]
        {
            for (const auto& event : m_Log->getEvents())
            {
                // This line proves that the shut-down is really waiting before the gate opens;
                // otherwise the write could finish first and the wait would go untested.
                if (event.m_Message.find("thread 0 is still running in status 3") != std::string::npos)
                {
                    return true;
                }
            }
            return false;
        }));
    EXPECT_EQ(ThreadControl::STATUS_LOCK, ThreadControl::getStatus(0));
    gate.release();
    ASSERT_TRUE(
        eventually([&done] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Passes on any exception thrown by waitForTermination() in the other thread.
    done.get();
    EXPECT_EQ(ThreadControl::STATUS_STOP, ThreadControl::getStatus(0));
    // All 5000 bytes are there, so the stop did not cut the write short.
    EXPECT_EQ(last, flashBytes(AREA, static_cast<uint32_t>(last.size())));
    EXPECT_EQ(1, count("return to halt process"));
}

TEST_F(BootAnimFlasherTest, wakeUpAtShutDownEndsTheLoopWithoutTouchingTheFlash)
{
    TestFiles::write(BootAnimFlasher::animationFile(3), pattern(100, 4));
    start();
    ThreadControl::setFlags(ThreadControl::FLAG_RESTART);
    auto done = std::async(std::launch::async, [this] { m_Control.waitForTermination(); });
    ASSERT_TRUE(eventually([this] { return count("return to halt process", 1) == 1; }));
    done.get();
    EXPECT_EQ(ThreadControl::STATUS_STOP, ThreadControl::getStatus(0));
    EXPECT_EQ(0, count("comparing file and image"));
    EXPECT_EQ(m_Old, flashBytes(AREA, static_cast<uint32_t>(m_Old.size())));

    // A loop started after the stop does not begin.
    BootAnimFlasher late(*m_pStore, m_pUnit);
    // Runs on the test's own thread with the restart flag still set, so it has to return by itself
    // for the test to go on.
    late.loopToCheckBootAnim();
    EXPECT_EQ(1, count("stop requested before 1st waiting", 1));
}

} // namespace
