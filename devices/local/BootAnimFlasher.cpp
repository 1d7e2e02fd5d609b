/*
 * Compares a flash area with a file and rewrites it when they differ, driven by signals from other
 * threads. Callers store a number in an atomic and raise a semaphore; the loop on the worker takes
 * the signal, looks up the area, compares and, on a difference, erases and programs. Comparing and
 * writing each take the thread-control lock and open the file for themselves. Failures are thrown
 * as exceptions, which the loop logs before it waits again.
 */
#include "devices/local/BootAnimFlasher.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/SilentStatusTracker.h"
#include "devices/local/EraseFlashRange.h"
#include "devices/local/FlashDriverAdapter.h"
#include "devices/local/FlashLayout.h"
#include "devices/local/LocalDevice.h"
#include "foundation/FunctionTask.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/system/Thread.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace orv::velmora::system::swdownload::anim
{

using utils::ThreadControl;
using utils::ThreadStatusGuard;

namespace
{

// Pause between finding a difference and writing, as the flash is compared and written in
// two separate lock periods.
constexpr uint32_t PAUSE_BEFORE_WRITE_MS = 1000;

} // namespace

BootAnimFlasher::BootAnimFlasher(IDownloadSystem& downloadSystem,
                                 orv::common::types::SmartPtr<device::LocalDevice> localDevice)
    : m_Logger("orv.system.zuru.anim"), m_DownloadSystem(downloadSystem), m_pLocalDevice(localDevice),
      m_Wakeup(0, 1), m_WantedAnim(NO_ANIM)
{
}

BootAnimFlasher::~BootAnimFlasher() = default;

std::string BootAnimFlasher::animationFile(unsigned number)
{
    return "/orv/etc/startanim/startup_" + std::to_string(number) + ".boot";
}

void BootAnimFlasher::start(utils::ZuruThreadPool& pool)
{
    // The task captures a bare this, so the flasher has to stay alive until the loop has returned.
    pool.getWorker(utils::ZuruThreadPool::WORKER_ANIM)
        .queueTask(utils::createFunctionTask([this] { loopToCheckBootAnim(); }));
}

// To end the loop, set the stop flag first and call this afterwards: the loop sleeps without a
// time-out and reads the flag only between checks.
void BootAnimFlasher::wakeup()
{
    m_Logger << 1 << "BootAnimFlasher::wakeup(): Waking anim thread";
    m_Wakeup.up();
}

void BootAnimFlasher::setWantedAnim(uint8_t number)
{
    // Stored before the signal, so the check it starts already loads the new number; the other way
    // round the loop could load the old one and leave the new one until the next signal.
    m_WantedAnim = number;
    m_Logger << 1 << "BootAnimFlasher::setWantedAnim(" << static_cast<unsigned>(number)
             << "): Waking anim thread";
    m_Wakeup.up();
}

void BootAnimFlasher::loopToCheckBootAnim()
{
    ThreadStatusGuard running(ThreadControl::SLOT_BOOT_ANIM, ThreadControl::STATUS_RUN,
                              ThreadControl::STATUS_STOP);
    if (!running.isOk())
    {
        m_Logger << 1 << "BootAnimFlasher::loopToCheckBootAnim(): stop requested before 1st waiting";
        return;
    }
    while ((ThreadControl::getFlags() & ThreadControl::FLAG_TO_STOP) == 0)
    {
        m_Logger << 1 << "BootAnimFlasher::loopToCheckBootAnim(): waiting to get signaled";
        m_Wakeup.down();
        m_Logger << 1 << "BootAnimFlasher::loopToCheckBootAnim(): got signaled";
        // Caught per check, so a missing file or a flash error ends this check only; there is no
        // retry until the next signal.
        try
        {
            checkBootAnim();
        }
        catch (const std::exception& e)
        {
            m_Logger << 4 << "BootAnimFlasher::loopToCheckBootAnim(): Exception: " << e.what();
        }
    }
    m_Logger << 1 << "BootAnimFlasher::loopToCheckBootAnim(): return to halt process";
}

void BootAnimFlasher::checkBootAnim()
{
    device::FlashDriverAdapter* pAdapter = nullptr;
    uint32_t start = 0;
    uint32_t size = 0;
    getFlashInfo(pAdapter, start, size);
    // Loaded once, so comparison and write use the same file even if the number changes in
    // between; that change raises the semaphore and so brings a check of its own.
    const std::string file = animationFile(m_WantedAnim.load());
    if (!checkFlashContent(file, *pAdapter, start, size))
    {
        orv::common::system::Thread::sleep(PAUSE_BEFORE_WRITE_MS);
        updateFlashContent(file, *pAdapter, start, size);
    }
}

// The three results are valid only on a normal return. A start of 0 is refused like a size of 0,
// so address 0 cannot become the target of the erase.
void BootAnimFlasher::getFlashInfo(device::FlashDriverAdapter*& pAdapter, uint32_t& start, uint32_t& size)
{
    if (!m_pLocalDevice)
    {
        throw std::runtime_error("BootAnimFlasher::getFlashInfo(): local device does not exist");
    }
    device::FlashLayout* const pLayout = m_pLocalDevice->getFlashLayout();
    if (pLayout == nullptr)
    {
        throw std::runtime_error("BootAnimFlasher::getFlashInfo(): cannot initialize flash adapter");
    }
    pAdapter = pLayout->getAdapter();
    if (pAdapter == nullptr)
    {
        throw std::runtime_error("BootAnimFlasher::getFlashInfo(): cannot get flash adapter");
    }
    start = pLayout->getAreaStart(BOOT_ANIM_AREA);
    size = pLayout->getAreaSize(BOOT_ANIM_AREA);
    if (start == 0 || size == 0)
    {
        throw std::runtime_error(
            "BootAnimFlasher::getFlashInfo(): invalid destination or space for boot anim");
    }
}

// Compares only as many bytes as the file has: with a 40000-byte file in a 65536-byte area, the
// last 25536 bytes may hold anything. A refused lock or an unreadable file throws instead of
// returning false, since false makes the caller erase and write.
bool BootAnimFlasher::checkFlashContent(const std::string& file, device::FlashDriverAdapter& adapter,
                                        uint32_t start, uint32_t maxSize)
{
    ThreadStatusGuard locked(ThreadControl::SLOT_BOOT_ANIM, ThreadControl::STATUS_LOCK,
                             ThreadControl::STATUS_RUN);
    if (!locked.isOk())
    {
        throw std::runtime_error("BootAnimFlasher::checkFlashContent() did not get a chance to work");
    }
    m_Logger << 2 << "BootAnimFlasher::checkFlashContent(): comparing file and image";
    uint32_t length = 0;
    const std::unique_ptr<std::ifstream> pStream = openFile(file, length, maxSize);
    if (!pStream)
    {
        throw std::runtime_error("BootAnimFlasher::checkFlashContent(): failed to open file");
    }
    const bool matches = matchFlash(adapter, start, length, *pStream);
    m_Logger << 3
             << (matches ? "BootAnimFlasher::checkFlashContent(): file matches image"
                         : "BootAnimFlasher::checkFlashContent(): file differs from image");
    return matches;
}

// Takes the lock anew and opens the file again, as both were given up after the comparison. The
// file passes its checks before the erase, so a missing, empty or oversized one leaves the flash
// untouched.
void BootAnimFlasher::updateFlashContent(const std::string& file, device::FlashDriverAdapter& adapter,
                                         uint32_t start, uint32_t maxSize)
{
    ThreadStatusGuard locked(ThreadControl::SLOT_BOOT_ANIM, ThreadControl::STATUS_LOCK,
                             ThreadControl::STATUS_RUN);
    if (!locked.isOk())
    {
        throw std::runtime_error("BootAnimFlasher::updateFlashContent() did not get a chance to work");
    }
    uint32_t length = 0;
    const std::unique_ptr<std::ifstream> pStream = openFile(file, length, maxSize);
    if (!pStream)
    {
        throw std::runtime_error("BootAnimFlasher::updateFlashContent(): failed to open file");
    }
    m_Logger << 3 << "BootAnimFlasher::updateFlashContent(): boot animation update started";
    // Only the blocks the file covers; the rest of the area keeps what it holds.
    progress::SilentStatusTracker silent; // the animation has nobody to report progress to
    // NOR programming can only turn 1 bits into 0, so the blocks must be erased before writeFlash.
    // If writing then fails, the next signal compares the area afresh.
    device::eraseFlashRange(adapter, silent, start, length);
    writeFlash(adapter, start, length, *pStream);
    adapter.enableWriteProtect();
    m_Logger << 3 << "BootAnimFlasher::updateFlashContent(): boot animation update done";
}

// On return the stream stands at its first byte and length lies between 1 and maxSize; a file that
// does not fit this throws.
std::unique_ptr<std::ifstream> BootAnimFlasher::openFile(const std::string& file, uint32_t& length,
                                                         uint32_t maxSize)
{
    // A folder opens as a stream, too, but reads as nothing.
    std::error_code error;
    auto pStream = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (!pStream->is_open() || !std::filesystem::is_regular_file(file, error))
    {
        throw std::runtime_error("openFile: invalid boot animation file: " + file);
    }
    pStream->seekg(0, std::ios::end);
    const std::streamoff end = pStream->tellg();
    // tellg gives -1 on a failed seek, so this catches that as well as the empty file.
    if (end <= 0)
    {
        throw std::runtime_error("openFile: empty boot animation file: " + file);
    }
    // Compared in 64 bits before the narrowing: a file of 4294967306 bytes would otherwise pass as
    // 10.
    if (static_cast<uint64_t>(end) > maxSize)
    {
        throw std::runtime_error("openFile: file to long: " + file);
    }
    length = static_cast<uint32_t>(end);
    pStream->seekg(0, std::ios::beg);
    return pStream;
}

// Expects the range to be erased already. A length of 40000 is written in pieces of 16384, 16384
// and 7232 bytes.
void BootAnimFlasher::writeFlash(device::FlashDriverAdapter& adapter, uint32_t start, uint32_t length,
                                 std::istream& in)
{
    std::vector<char> chunk(CHUNK_SIZE);
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t count = std::min(length - done, CHUNK_SIZE);
        // A read of fewer than count bytes sets the fail state, so a file that has shrunk since
        // openFile throws and no leftover bytes of the last chunk get programmed.
        if (!in.read(chunk.data(), count))
        {
            throw std::runtime_error("writeFlash: error while file reading");
        }
        if (!adapter.program(start + done, chunk.data(), count))
        {
            throw std::runtime_error("writeFlash: error while flash writing");
        }
        done += count;
    }
}

bool BootAnimFlasher::matchFlash(device::FlashDriverAdapter& adapter, uint32_t start, uint32_t length,
                                 std::istream& in)
{
    std::vector<char> flash(CHUNK_SIZE);
    std::vector<char> file(CHUNK_SIZE);
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t count = std::min(length - done, CHUNK_SIZE);
        if (!adapter.read(start + done, flash.data(), count))
        {
            throw std::runtime_error("matchFlash: error while flash reading");
        }
        if (!in.read(file.data(), count))
        {
            throw std::runtime_error("matchFlash: error while file reading");
        }
        // Only count bytes take part, as a short last piece leaves bytes of the previous one
        // behind it in both buffers.
        if (!std::equal(flash.begin(), flash.begin() + count, file.begin()))
        {
            return false;
        }
        done += count;
    }
    return true;
}

} // namespace orv::velmora::system::swdownload::anim
