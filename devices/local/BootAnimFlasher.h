#ifndef KARVEX_DEVICES_LOCAL_BOOTANIMFLASHER_H
#define KARVEX_DEVICES_LOCAL_BOOTANIMFLASHER_H

#include "foundation/IBootAnimFlasher.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/types/SmartPtr.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace orv::velmora::system::swdownload
{
class IDownloadSystem;
}

namespace orv::velmora::system::swdownload::utils
{
class ZuruThreadPool;
}

namespace orv::velmora::system::swdownload::device
{
class FlashDriverAdapter;
class LocalDevice;
} // namespace orv::velmora::system::swdownload::device

namespace orv::velmora::system::swdownload::anim
{

/**
 * Keeps the boot animation in the unit's NOR flash (area 6, which the boot loader shows
 * before the system runs) equal to the animation file of the wanted number,
 * "/orv/etc/startanim/startup_N.boot". Each wake-up compares the file with the area and,
 * when they differ, writes the blocks the file covers and protects the flash again.
 *
 * The loop runs on worker 5 ("zuru.anim") and holds thread-control slot 0: run while it
 * idles, lock while it reads or writes the flash, so it never overlaps an update and
 * shut-down waits for a write in progress. Start-up creates one flasher after the local
 * unit, registers it with the thread control and starts it; the number comes from the
 * coding information through the thread control.
 */
class BootAnimFlasher : public IBootAnimFlasher
{
public:
    /// The area of the NOR flash that holds the boot animation.
    static constexpr uint32_t BOOT_ANIM_AREA = 6;
    /// Until the first setWantedAnim.
    static constexpr uint8_t NO_ANIM = 255;
    /// Bytes read and written or compared at a time.
    static constexpr uint32_t CHUNK_SIZE = 16384;

    /// The store is held for the flasher's lifetime; the local unit gives the flash.
    BootAnimFlasher(IDownloadSystem& downloadSystem,
                    orv::common::types::SmartPtr<device::LocalDevice> localDevice);
    ~BootAnimFlasher() override;
    BootAnimFlasher(const BootAnimFlasher&) = delete;
    BootAnimFlasher& operator=(const BootAnimFlasher&) = delete;

    /// Queues the loop on the animation worker of the pool.
    void start(utils::ZuruThreadPool& pool);
    /// Lets the loop run one more check (and see the stop flag). Any thread.
    void wakeup() override;
    /// Stores the wanted number and wakes the loop; wake-ups during a check merge into one
    /// more check, with the number stored last. Any thread.
    void setWantedAnim(uint8_t number) override;
    /// The loop: one check per wake-up until the process is to stop.
    void loopToCheckBootAnim();

    /// "/orv/etc/startanim/startup_" number ".boot".
    static std::string animationFile(unsigned number);

private:
    void checkBootAnim();
    void getFlashInfo(device::FlashDriverAdapter*& pAdapter, uint32_t& start, uint32_t& size);
    bool checkFlashContent(const std::string& file, device::FlashDriverAdapter& adapter, uint32_t start,
                           uint32_t maxSize);
    void updateFlashContent(const std::string& file, device::FlashDriverAdapter& adapter, uint32_t start,
                            uint32_t maxSize);
    static std::unique_ptr<std::ifstream> openFile(const std::string& file, uint32_t& length,
                                                   uint32_t maxSize);
    static void writeFlash(device::FlashDriverAdapter& adapter, uint32_t start, uint32_t length,
                           std::istream& in);
    static bool matchFlash(device::FlashDriverAdapter& adapter, uint32_t start, uint32_t length,
                           std::istream& in);

    orv::common::logging::Logger m_Logger;
    IDownloadSystem& m_DownloadSystem;
    orv::common::types::SmartPtr<device::LocalDevice> m_pLocalDevice;
    orv::common::system::LimitedSemaphore m_Wakeup; // count 0, limit 1: signals merge
    std::atomic<uint8_t> m_WantedAnim;
};

} // namespace orv::velmora::system::swdownload::anim

#endif
