/*
 * Answers a flash driver's bus cycles from two memory-mapped files, so the driver can run without
 * the chip. Writes step a state machine held in m_Mode: unlock cycles lead to a command, which
 * changes the mapped bytes and enters the busy state through startBusy, or falls back to reading.
 * Reads depend on the same mode and give array data, identification words, protection bits or
 * operation status. Time is counted in status reads, not by a clock, so it is the reading that
 * brings an operation to its end.
 */
#include "devices/local/NorFlashChipModel.h"

#include "bus/gpio/GpioPin.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::device
{

using orv::common::os::FileDescriptor;

namespace
{
// 0x7FFFFF, usable as a mask because the size is a power of two. An address past the end wraps
// round, so an array index stays inside the mapping.
constexpr uint32_t WORD_MASK = NorFlashChipModel::SIZE / 2 - 1;
constexpr uint32_t SECTOR_WORDS = NorFlashChipModel::SECTOR_BYTES / 2;
constexpr uint32_t BUFFER_WORDS = 32;
constexpr uint32_t COMMAND_ADDRESS_MASK = 0x7FF;

constexpr uint16_t DQ3 = 0x08;
constexpr uint16_t DQ5 = 0x20;
constexpr uint16_t DQ6 = 0x40;
constexpr uint16_t DQ7 = 0x80;

// Status reads an operation toggles before it ends; an operation refused on a protected
// sector ends sooner.
constexpr unsigned OPERATION_READS = 4;
// Must be above zero: status ends an operation when the count drops from 1 to 0, and a start at
// zero would read as a failure with DQ5.
constexpr unsigned REFUSED_READS = 2;

// One byte per sector: 1 unprotected, 0 protected.
constexpr uint8_t UNPROTECTED = 1;
constexpr uint8_t PROTECTED = 0;

uint8_t* mapFile(int fd, size_t size)
{
    // MAP_SHARED carries each store through to the file. The mapping stays valid after the
    // descriptor is closed, so the class keeps no descriptor.
    void* const pBase = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return pBase == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pBase);
}

// The message ends with the system's text for errno, so the caller must have the right value in
// errno when it calls.
[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}
} // namespace

// If this throws, the destructor does not run, so a failure after the first mapping has to undo
// that mapping here.
NorFlashChipModel::NorFlashChipModel(const std::string& imagePath, orv::common::ipc::Object* pGpioServer)
    : m_pArray(nullptr), m_pProtection(nullptr), m_pGpioServer(pGpioServer), m_Mode(Mode::READ),
      m_BusyReads(0), m_Failed(false), m_Erasing(false), m_StatusData(0), m_Toggle(false),
      m_AfterBusy(Mode::READ), m_BufferStart(0), m_BufferCount(0), m_BufferFilled(0), m_Buffer(),
      m_Recording(false)
{
    const FileDescriptor image(::open(imagePath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (image.get() < 0 || ::fstat(image.get(), &status) != 0)
    {
        fail("cannot open the flash image", imagePath);
    }
    // The exact size matters: addresses are only masked, never checked against the file, and
    // touching a mapped page beyond the end of a file raises SIGBUS.
    if (!S_ISREG(status.st_mode) || status.st_size != static_cast<off_t>(SIZE))
    {
        // A wrong size sets no errno of its own, and fail would report a stale one.
        errno = EINVAL;
        fail("flash image is not of the chip's size", imagePath);
    }
    m_pArray = mapFile(image.get(), SIZE);
    if (m_pArray == nullptr)
    {
        fail("cannot map the flash image", imagePath);
    }
    const std::string protectionPath = imagePath + ".ppb";
    const FileDescriptor protection(
        ::open(protectionPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Fresh covers a file just created, with size 0, and one of any other wrong size; both lose
    // their content and start with all sectors unprotected.
    const bool fresh = protection.get() >= 0 && ::fstat(protection.get(), &status) == 0 &&
                       status.st_size != static_cast<off_t>(SECTOR_COUNT);
    if (protection.get() < 0 || (fresh && ::ftruncate(protection.get(), SECTOR_COUNT) != 0) ||
        (m_pProtection = mapFile(protection.get(), SECTOR_COUNT)) == nullptr)
    {
        // munmap may overwrite errno, which must still name the first failure when fail reads it.
        const int error = errno;
        ::munmap(m_pArray, SIZE);
        errno = error;
        fail("cannot keep the protection bits in", protectionPath);
    }
    if (fresh)
    {
        // ftruncate fills a grown file with zeros, and zero means protected, so without this a new
        // chip would start fully locked.
        std::memset(m_pProtection, UNPROTECTED, SECTOR_COUNT);
    }
}

NorFlashChipModel::~NorFlashChipModel()
{
    ::munmap(m_pProtection, SECTOR_COUNT);
    ::munmap(m_pArray, SIZE);
}

uint16_t NorFlashChipModel::wordAt(uint32_t wordAddress) const
{
    // The image holds the low byte first: bytes 0x34, 0x12 give the word 0x1234. The address must
    // already be masked.
    const uint8_t* const pByte = m_pArray + 2 * wordAddress;
    return static_cast<uint16_t>(pByte[0] | (pByte[1] << 8));
}

bool NorFlashChipModel::writeProtectLow()
{
    // Asks the server on each call instead of caching the level, so a change of the pin takes
    // effect at the next check.
    return m_pGpioServer != nullptr &&
           orv::velmora::gpio::GpioPin(m_pGpioServer, WRITE_PROTECT_PIN).read() == 0;
}

bool NorFlashChipModel::isProtected(uint32_t sector)
{
    // The pin is read only for sector 0, and only when its stored bit does not already protect it,
    // which spares a server call for the other sectors.
    return m_pProtection[sector] == PROTECTED || (sector == 0 && writeProtectLow());
}

uint16_t NorFlashChipModel::readWord(uint32_t wordAddress)
{
    const uint32_t address = wordAddress & WORD_MASK;
    switch (m_Mode)
    {
    case Mode::BUSY:
        return status();
    case Mode::IDENTIFY:
        switch (address & 0xFF)
        {
        case 0x00:
            return 0x00C2;
        case 0x01:
            return 0x227E;
        case 0x02:
            // Here 1 means protected, the reverse of the protection mode below. The sector comes
            // from the upper address bits: word 0x30002 asks about sector 3.
            return isProtected(address / SECTOR_WORDS) ? 1 : 0;
        case 0x0E:
            return 0x2221;
        case 0x0F:
            return 0x2201;
        default:
            return 0;
        }
    case Mode::PROTECTION:
    case Mode::PROTECTION_PROGRAM:
    case Mode::PROTECTION_ERASE:
    case Mode::PROTECTION_EXIT:
        return isProtected(address / SECTOR_WORDS) ? 0 : 1;
    // Half-entered command sequences still read as the array, since only the modes above change
    // what a read returns.
    default:
        return wordAt(address);
    }
}

void NorFlashChipModel::readBytes(uint32_t byteOffset, void* buffer, uint32_t length)
{
    uint8_t* const pOut = static_cast<uint8_t*>(buffer);
    // The direct copy is right only where readWord would return array data. The comparison relies
    // on the PROTECTION modes standing last in the enum, and the 64-bit sum keeps a large offset
    // from wrapping past the check.
    if (m_Mode != Mode::BUSY && m_Mode != Mode::IDENTIFY && m_Mode < Mode::PROTECTION &&
        uint64_t(byteOffset) + length <= SIZE)
    {
        std::memcpy(pOut, m_pArray + byteOffset, length);
        return;
    }
    for (uint32_t i = 0; i < length; ++i)
    {
        const uint32_t offset = byteOffset + i;
        // Reads a whole word for each byte, so during an operation each byte uses up one status
        // read and the mode can change within the loop. Byte 5 is the high half of word 2.
        const uint16_t word = readWord(offset / 2);
        pOut[i] = static_cast<uint8_t>((offset & 1) != 0 ? word >> 8 : word);
    }
}

uint16_t NorFlashChipModel::status()
{
    m_Toggle = !m_Toggle;
    // DQ6 differs between any two successive status reads. DQ7 is the inverse of the data's bit 7:
    // data 0x12 gives 1; for an erase it stays 0.
    const uint16_t value =
        static_cast<uint16_t>((m_Toggle ? DQ6 : 0) | (m_Erasing ? DQ3 : (~m_StatusData & DQ7)));
    if (m_BusyReads > 0)
    {
        // The read that takes the count to zero still returns status; the next one sees the new
        // mode. A failed operation stays busy instead, and its later reads carry DQ5.
        if (--m_BusyReads == 0 && !m_Failed)
        {
            m_Mode = m_AfterBusy;
        }
        return value;
    }
    return value | DQ5;
}

// Sets the full count of reads, so a caller that wants the shorter refused time must change
// m_BusyReads after this call, not before.
void NorFlashChipModel::startBusy(bool failed, bool erase, uint16_t data, Mode after)
{
    m_Mode = Mode::BUSY;
    m_Failed = failed;
    m_Erasing = erase;
    m_StatusData = data;
    m_AfterBusy = after;
    m_BusyReads = OPERATION_READS;
}

void NorFlashChipModel::programBuffer()
{
    const uint32_t sector = m_BufferStart / SECTOR_WORDS;
    // The index cannot underflow, because the count is stored as value plus one and is at least 1.
    const uint16_t last = m_Buffer[m_BufferCount - 1];
    if (isProtected(sector))
    {
        startBusy(false, false, last, Mode::READ);
        m_BusyReads = REFUSED_READS;
        return;
    }
    // Injected faults are looked up for the whole buffer before any word is stored, so such a
    // failure leaves the array unchanged. Both bytes of a word count: a fault at byte 7 hits word
    // 3.
    bool failed = false;
    for (uint32_t i = 0; i < m_BufferCount; ++i)
    {
        const uint32_t byteOffset = 2 * (m_BufferStart + i);
        failed =
            failed || m_ProgramFaults.count(byteOffset) != 0 || m_ProgramFaults.count(byteOffset + 1) != 0;
    }
    // A word that fails still gets its bits cleared, and the words after it are left alone. Old
    // 0x00FF with new 0x0F0F asks for 0x0F00 over zeros, so it fails and stores 0x000F.
    for (uint32_t i = 0; i < m_BufferCount && !failed; ++i)
    {
        const uint16_t old = wordAt(m_BufferStart + i);
        // Programming only clears bits: a 1 over a 0 exceeds the chip's time limit.
        failed = (m_Buffer[i] & ~old) != 0;
        uint8_t* const pByte = m_pArray + 2 * (m_BufferStart + i);
        const uint16_t result = static_cast<uint16_t>(old & m_Buffer[i]);
        pByte[0] = static_cast<uint8_t>(result);
        pByte[1] = static_cast<uint8_t>(result >> 8);
    }
    startBusy(failed, false, last, Mode::READ);
}

void NorFlashChipModel::writeWord(uint32_t wordAddress, uint16_t value)
{
    if (m_Recording)
    {
        char entry[32];
        // Records the address before masking, as the driver sent it. The longest entry is 14
        // characters, well within the array.
        std::snprintf(entry, sizeof entry, "%x=%x ", wordAddress, value);
        m_Commands += entry;
    }
    const uint32_t address = wordAddress & WORD_MASK;
    // Only the low 11 bits are compared, so 0x10555 unlocks as well as 0x555.
    const bool atFirst = (address & COMMAND_ADDRESS_MASK) == 0x555;
    const bool atSecond = (address & COMMAND_ADDRESS_MASK) == 0x2AA;
    // Commands are decoded from the low byte, so 0xAAAA and 0x00AA are the same command. Counts
    // and data use the full value.
    const uint8_t code = static_cast<uint8_t>(value);
    switch (m_Mode)
    {
    case Mode::READ:
    case Mode::IDENTIFY:
        if (code == 0xF0)
        {
            m_Mode = Mode::READ;
        }
        else if (atFirst && code == 0xAA)
        {
            m_Mode = Mode::UNLOCKED_1;
        }
        break;
    case Mode::UNLOCKED_1:
        m_Mode = atSecond && code == 0x55 ? Mode::UNLOCKED_2 : Mode::READ;
        break;
    case Mode::UNLOCKED_2:
        if (atFirst && code == 0x90)
        {
            m_Mode = Mode::IDENTIFY;
        }
        else if (atFirst && code == 0x80)
        {
            m_Mode = Mode::ERASE_SETUP;
        }
        else if (atFirst && code == 0xC0)
        {
            m_Mode = Mode::PROTECTION;
        }
        else if (code == 0x25)
        {
            m_BufferStart = address;
            m_Mode = Mode::BUFFER_COUNT;
        }
        else
        {
            m_Mode = Mode::READ;
        }
        break;
    case Mode::BUFFER_COUNT:
        // The widening before the addition keeps 0xFFFF from wrapping to 0: it becomes 65536 and
        // is rejected below.
        m_BufferCount = uint32_t(value) + 1;
        m_BufferFilled = 0;
        m_Mode = address / SECTOR_WORDS == m_BufferStart / SECTOR_WORDS && m_BufferCount <= BUFFER_WORDS
                     ? Mode::BUFFER_DATA
                     : Mode::READ;
        if (m_Mode == Mode::READ)
        {
            startBusy(true, false, 0, Mode::READ); // write-buffer abort
        }
        break;
    case Mode::BUFFER_DATA:
        if (m_BufferFilled == 0)
        {
            // The first data word sets the real start; until then m_BufferStart held only the
            // address given with the command, which picks the sector.
            m_BufferStart = address;
        }
        // The words of one buffer lie in one 32-word page of the array.
        if (address != m_BufferStart + m_BufferFilled ||
            address / BUFFER_WORDS != m_BufferStart / BUFFER_WORDS)
        {
            startBusy(true, false, value, Mode::READ);
            break;
        }
        m_Buffer[m_BufferFilled++] = value;
        if (m_BufferFilled == m_BufferCount)
        {
            m_Mode = Mode::BUFFER_CONFIRM;
        }
        break;
    case Mode::BUFFER_CONFIRM:
        if (code == 0x29 && address / SECTOR_WORDS == m_BufferStart / SECTOR_WORDS)
        {
            programBuffer();
        }
        else
        {
            startBusy(true, false, value, Mode::READ);
        }
        break;
    case Mode::ERASE_SETUP:
        // Erase needs a second unlock pair after the setup; any other write drops the whole
        // sequence.
        m_Mode = atFirst && code == 0xAA ? Mode::ERASE_UNLOCKED_1 : Mode::READ;
        break;
    case Mode::ERASE_UNLOCKED_1:
        m_Mode = atSecond && code == 0x55 ? Mode::ERASE_UNLOCKED_2 : Mode::READ;
        break;
    case Mode::ERASE_UNLOCKED_2:
        if (code == 0x30)
        {
            const uint32_t sector = address / SECTOR_WORDS;
            if (isProtected(sector))
            {
                startBusy(false, true, 0, Mode::READ);
                m_BusyReads = REFUSED_READS;
            }
            else if (m_EraseFaults.count(sector) != 0)
            {
                startBusy(true, true, 0, Mode::READ);
            }
            else
            {
                // The bytes change at once; the busy period only delays when reads show them.
                std::memset(m_pArray + sector * SECTOR_BYTES, 0xFF, SECTOR_BYTES);
                startBusy(false, true, 0, Mode::READ);
            }
        }
        else
        {
            m_Mode = Mode::READ;
        }
        break;
    case Mode::BUSY:
        // Only a failed operation listens, for the reset that ends it.
        if (m_BusyReads == 0 && m_Failed && code == 0xF0)
        {
            m_Mode = m_AfterBusy;
        }
        break;
    case Mode::PROTECTION:
        // An unknown command keeps this mode, and so does 0xF0: only the two-cycle exit leads back
        // to the array.
        m_Mode = code == 0xA0   ? Mode::PROTECTION_PROGRAM
                 : code == 0x80 ? Mode::PROTECTION_ERASE
                 : code == 0x90 ? Mode::PROTECTION_EXIT
                                : Mode::PROTECTION;
        break;
    case Mode::PROTECTION_PROGRAM:
        if (value == 0)
        {
            m_pProtection[address / SECTOR_WORDS] = PROTECTED;
            // Returns to the protection mode, not to READ, so the driver can check the new bit at
            // the same address before it exits.
            startBusy(false, false, 0, Mode::PROTECTION);
        }
        else
        {
            m_Mode = Mode::PROTECTION;
        }
        break;
    case Mode::PROTECTION_ERASE:
        if (code == 0x30)
        {
            std::memset(m_pProtection, UNPROTECTED, SECTOR_COUNT);
            startBusy(false, true, 0, Mode::PROTECTION);
        }
        else
        {
            m_Mode = Mode::PROTECTION;
        }
        break;
    case Mode::PROTECTION_EXIT:
        // Exit takes effect only when the second cycle is a zero word.
        m_Mode = value == 0 ? Mode::READ : Mode::PROTECTION;
        break;
    }
}

} // namespace orv::velmora::system::swdownload::device
