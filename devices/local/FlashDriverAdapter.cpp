/*
 * Owns the objects needed to reach the parallel NOR flash and passes reads, programs and erases to
 * the driver once they fit the chip's size. Construction links the GPIO server, creates a bus and
 * then a driver on it, with a write-protect pin when the server was found. Program and erase lift
 * the protection first, and m_Protected remembers whether that is still to be done. The image path
 * and the bus factory are process-wide settings under one mutex, looked up while an adapter is
 * constructed.
 */
#include "devices/local/FlashDriverAdapter.h"

#include "bus/gpio/GpioDefinitions.h"
#include "devices/local/IFlashBus.h"
#include "devices/local/NorFlashChipModel.h"
#include "devices/local/OutputPin.h"
#include "devices/local/ParallelFlash.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/logging/Logger.h"

#include <mutex>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

using orv::common::logging::endLine;
using orv::drivers::generic::GpioServerOutputPin;
using orv::drivers::generic::ParallelFlash;

const char* const FlashDriverAdapter::DEFAULT_IMAGE_PATH = "/orv/sim/norflash.img";

namespace
{
// Serves the log messages only, as megabytes: 0x1000000 >> 20 gives 16.
constexpr uint32_t WINDOW_SIZE = 0x1000000;
constexpr uint32_t INFO_BLOCK_SIZE = 1;
constexpr uint32_t INFO_ERASE_REQUIRED = 2;

std::mutex s_SettingsMutex; // guards s_ImagePath and s_BusFactory
std::string s_ImagePath = FlashDriverAdapter::DEFAULT_IMAGE_PATH;
FlashDriverAdapter::BusFactory s_BusFactory;

// Creates the bus with the installed factory or, if none is set, the chip model over the image
// file. The factory is copied and the lock dropped before either is used: getImagePath takes the
// same non-recursive mutex and would deadlock under it.
std::unique_ptr<orv::drivers::interfaces::IFlashBus> createBus(orv::common::ipc::Object* pGpioServer)
{
    FlashDriverAdapter::BusFactory factory;
    {
        std::lock_guard<std::mutex> lock(s_SettingsMutex);
        factory = s_BusFactory;
    }
    if (factory)
    {
        return factory(pGpioServer);
    }
    return std::make_unique<NorFlashChipModel>(FlashDriverAdapter::getImagePath(), pGpioServer);
}
} // namespace

class FlashDriverAdapterImpl
{
public:
    FlashDriverAdapterImpl();
    ~FlashDriverAdapterImpl();

    orv::common::logging::Logger m_Logger;
    orv::common::ipc::Object* m_pGpioServer;
    std::unique_ptr<orv::drivers::interfaces::IFlashBus> m_pBus;
    std::unique_ptr<ParallelFlash> m_pDriver;
    std::unique_ptr<GpioServerOutputPin> m_pPin;
    // Last known protection state; it starts true, so the first program or erase asks the driver
    // to lift the protection.
    bool m_Protected;
};

FlashDriverAdapterImpl::FlashDriverAdapterImpl()
    : m_Logger("orv.system.zuru.device"), m_pGpioServer(nullptr), m_Protected(true)
{
    // The chip's write-protect input hangs on the server's pin, so the bus needs the server too.
    m_pGpioServer = orv::common::ipc::getNamedObject(orv::velmora::definitions::freescale::GPIO_SERVER);
    try
    {
        m_pBus = createBus(m_pGpioServer);
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "can't map parallel Flash (" << (WINDOW_SIZE >> 20) << "): " << error.what()
                 << endLine;
        // The destructor does not run when the constructor throws, so the server is unlinked here.
        // The real cause is only in the log, as the exception text below is fixed.
        orv::common::ipc::unlinkObject(m_pGpioServer);
        throw std::runtime_error("Can't map parallel Flash into memory: mmap_device_memory failed!");
    }
    m_Logger << 2 << "map parallel Flash memory (" << (WINDOW_SIZE >> 20) << ")to " << m_pBus.get()
             << endLine;
    m_pDriver = std::make_unique<ParallelFlash>();
    if (m_pGpioServer != nullptr)
    {
        m_Logger << 2 << "with WriteProtectPin init via GPIO server" << endLine;
        m_pPin = std::make_unique<GpioServerOutputPin>(m_pGpioServer, NorFlashChipModel::WRITE_PROTECT_PIN);
        m_pDriver->init(m_pBus.get(), *m_pPin);
    }
    else
    {
        m_Logger << 5 << "can't get defs::freescale::GPIO_SERVER - no WriteProtecPin" << endLine;
        m_pDriver->init(m_pBus.get(), ParallelFlash::m_NullOutputPin);
    }
    // An unknown chip is logged but does not fail the construction; FlashLayout::initAdapter asks
    // isValid and throws.
    if (!m_pDriver->identify())
    {
        m_Logger << 5 << "parallel flash type not supported" << endLine;
    }
}

FlashDriverAdapterImpl::~FlashDriverAdapterImpl()
{
    // The driver goes first because it was initialised with a raw pointer to the bus and with the
    // pin; the pin goes before the server it was built on.
    m_pDriver.reset();
    m_pBus.reset();
    m_pPin.reset();
    orv::common::ipc::unlinkObject(m_pGpioServer);
}

FlashDriverAdapter::FlashDriverAdapter() : m_pImpl(std::make_unique<FlashDriverAdapterImpl>()) {}

FlashDriverAdapter::~FlashDriverAdapter() = default;

uint32_t FlashDriverAdapter::getSize() const
{
    return m_pImpl->m_pDriver ? m_pImpl->m_pDriver->getInfo(0) : 0;
}

uint32_t FlashDriverAdapter::getBlockSize() const
{
    return m_pImpl->m_pDriver ? m_pImpl->m_pDriver->getInfo(INFO_BLOCK_SIZE) : 0;
}

bool FlashDriverAdapter::isInRange(uint32_t offset, uint32_t length) const
{
    const uint32_t size = getSize();
    // Compares length with the room left instead of adding, so a sum past 32 bits cannot pass:
    // with size 0x1000000, offset 0xFFFFFF and length 2 fail as 2 > 1. An empty range at the very
    // end is accepted.
    return m_pImpl->m_pDriver && offset <= size && length <= size - offset;
}

bool FlashDriverAdapter::isEraseRequired() const
{
    return m_pImpl->m_pDriver && m_pImpl->m_pDriver->getInfo(INFO_ERASE_REQUIRED) == 1;
}

bool FlashDriverAdapter::isValid() const
{
    return m_pImpl->m_pDriver && m_pImpl->m_pDriver->identify();
}

bool FlashDriverAdapter::read(uint32_t offset, void* buffer, uint32_t length) const
{
    // The window is the whole chip: nothing outside it is read.
    return isInRange(offset, length) && m_pImpl->m_pDriver->read(offset, buffer, length);
}

bool FlashDriverAdapter::program(uint32_t offset, const void* data, uint32_t length)
{
    // The range is checked before the protection is lifted, so a refused range leaves the
    // protection as it was.
    if (!m_pImpl->m_pDriver || !isInRange(offset, length) || !disableWriteProtect(offset))
    {
        return false;
    }
    return m_pImpl->m_pDriver->program(offset, data, length);
}

void FlashDriverAdapter::erase(uint32_t blockNumber)
{
    if (!m_pImpl->m_pDriver)
    {
        return;
    }
    const uint32_t blockSize = getBlockSize();
    // The product can wrap in 32 bits: block 0x8000 of 0x20000 bytes gives 0 and passes isInRange,
    // so the number itself is also compared with the block count, 0x80 for a 0x1000000 chip.
    if (!isInRange(blockNumber * blockSize, blockSize) || blockNumber >= getSize() / blockSize)
    {
        return;
    }
    disableWriteProtect(blockNumber * blockSize);
    m_pImpl->m_pDriver->erase(blockNumber * blockSize, blockSize);
}

bool FlashDriverAdapter::erase(uint32_t offset, uint32_t length)
{
    const uint32_t blockSize = getBlockSize();
    if (blockSize == 0 || !isInRange(offset, length) || offset % blockSize != 0 || length % blockSize != 0)
    {
        return false;
    }
    disableWriteProtect(offset);
    // An empty range counts as done without an erase; otherwise the driver must report the full
    // length erased.
    return length == 0 || m_pImpl->m_pDriver->erase(offset, length) == length;
}

bool FlashDriverAdapter::enableWriteProtect()
{
    FlashDriverAdapterImpl& impl = *m_pImpl;
    if (!impl.m_pDriver)
    {
        impl.m_Logger << 5 << " Spi Flash enableWriteProtect no Flash-Instance" << endLine;
        return false;
    }
    impl.m_Protected = impl.m_pDriver->protectAll(impl.m_pDriver.get());
    if (impl.m_Protected)
    {
        impl.m_Logger << 3 << "Parallel Flash Write Protection enabled" << endLine;
        return true;
    }
    impl.m_Logger << 5 << "ERROR enabling Parallel Flash Write Protection" << endLine;
    return false;
}

bool FlashDriverAdapter::disableWriteProtect(uint32_t offset)
{
    FlashDriverAdapterImpl& impl = *m_pImpl;
    if (!impl.m_pDriver)
    {
        impl.m_Logger << 5 << " Spi Flash enableWriteProtect no Flash-Instance" << endLine;
        return false;
    }
    if (!impl.m_Protected)
    {
        return true;
    }
    // A failure leaves m_Protected true, so the next program or erase tries to lift the protection
    // again.
    impl.m_Protected = !impl.m_pDriver->unprotectAll(impl.m_pDriver.get(), offset, impl.m_Protected);
    if (!impl.m_Protected)
    {
        impl.m_Logger << 3 << "Parallel Flash Write Protection disabled" << endLine;
        return true;
    }
    impl.m_Logger << 5 << "ERROR disabling Parallel Flash Write Protection" << endLine;
    return false;
}

void FlashDriverAdapter::setImagePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(s_SettingsMutex);
    s_ImagePath = path;
}

std::string FlashDriverAdapter::getImagePath()
{
    std::lock_guard<std::mutex> lock(s_SettingsMutex);
    return s_ImagePath;
}

void FlashDriverAdapter::setBusFactory(BusFactory factory)
{
    std::lock_guard<std::mutex> lock(s_SettingsMutex);
    s_BusFactory = std::move(factory);
}

} // namespace orv::velmora::system::swdownload::device
