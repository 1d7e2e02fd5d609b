/*
 * Turns the extended messages into byte vectors and back. Builders append fields in wire order
 * through the put helpers; readers pick them from fixed offsets through byteAt, u16At, u32At and
 * textAt, so the two sides must change together. Readers of the display's frames take short input
 * and leave the id to the caller, while readers of the service's frames check id and length before
 * touching a field. No state is kept between calls.
 */
#include "devices/can/api/AbtExtCanFrames.h"

#include <algorithm>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device::abt
{

namespace
{
using Bytes = AbtExtCanFrames::Bytes;
using F = AbtExtCanFrames;

void put16(Bytes& frame, uint16_t value)
{
    frame.push_back(static_cast<uint8_t>(value >> 8));
    frame.push_back(static_cast<uint8_t>(value & 0xFF));
}

void put32(Bytes& frame, uint32_t value)
{
    // The shifts 24, 16, 8, 0 turn 0x00012345 into 00 01 23 45. The counter must stay signed, or
    // the loop would not end after 0.
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        frame.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
    }
}

// The text cut or padded with zero bytes to width.
void putText(Bytes& frame, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
    {
        frame.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

// Appends 4 + 1 + 4 + 4 = 13 bytes, which must stay equal to MODULE_RECORD_SIZE because the
// readers step from record to record by that constant.
void putModule(Bytes& frame, const AbtSwInfo& module)
{
    putText(frame, module.name, F::MODULE_NAME_SIZE);
    frame.push_back(module.hwIndex);
    put32(frame, module.blVersion);
    put32(frame, module.appVersion);
}

// Mirror of putModule: the offsets 4, 5 and 9 follow from its field order. Callers make sure the
// whole record lies within the frame.
AbtSwInfo moduleAt(const Bytes& frame, size_t at)
{
    AbtSwInfo module;
    module.name = F::textAt(frame, at, F::MODULE_NAME_SIZE, true);
    module.hwIndex = F::byteAt(frame, at + 4);
    module.blVersion = F::u32At(frame, at + 5);
    module.appVersion = F::u32At(frame, at + 9);
    return module;
}
} // namespace

// Lengths include the id byte. A 0 means that the id has no fixed length here, as for
// DEVICE_DESCRIPTION_SET, whose size depends on its module count; it does not mean an empty frame.
size_t AbtExtCanFrames::fixedLength(uint8_t id)
{
    switch (id)
    {
    case NOTIFICATION_SET:
        return 4;
    case DEVICE_DESCRIPTION_GET:
        return 1 + TEXT_SIZE;
    case DOWNLOAD_STATUS_SET_GET:
        return 2 + TEXT_SIZE;
    case OPEN_SYS_FILE_START_RES:
        return 3 + TEXT_SIZE + MODULE_NAME_SIZE;
    case CLOSE_FILE:
    case PROGRESS_BAR_SET:
    case CRITICAL_UNLOCK:
    case ERROR_INFO_SET:
        return 2;
    case GET_BLOCK_EX_START_RES:
        return 6;
    case FLASH_TIMEOUT:
        return 3;
    case MOST_BUS_STABLE_REQUEST:
        return 1;
    default:
        return 0;
    }
}

Bytes AbtExtCanFrames::deviceDescriptionStatus(const AbtDeviceDescription& description)
{
    Bytes frame;
    frame.reserve(2 + MODULE_RECORD_SIZE * description.modules.size());
    frame.push_back(DEVICE_DESCRIPTION_STATUS);
    frame.push_back(description.moduleCount);
    // Stops at the shorter of the count and the list. readDeviceDescriptionStatus accepts the
    // frame only if the records match the count byte, so moduleCount must not exceed the modules
    // listed.
    for (size_t i = 0; i < description.moduleCount && i < description.modules.size(); ++i)
    {
        putModule(frame, description.modules[i]);
    }
    return frame;
}

Bytes AbtExtCanFrames::openSysFileRes(uint8_t handle, uint32_t size)
{
    Bytes frame{OPEN_SYS_FILE_RES, handle};
    put32(frame, size);
    return frame;
}

Bytes AbtExtCanFrames::getBlockExRes(uint32_t count, uint8_t handle, uint32_t offset, const uint8_t* pData)
{
    // Checked before anything is allocated. A null pointer is accepted only with a count of 0,
    // where the insert below copies an empty range.
    if (count > MAX_BLOCK_SIZE || (count > 0 && pData == nullptr))
    {
        throw std::invalid_argument("block of " + std::to_string(count) + " bytes");
    }
    Bytes frame;
    frame.reserve(BLOCK_HEAD_SIZE + count);
    frame.push_back(GET_BLOCK_EX_RES);
    // Only the low byte fits: 255 goes out as FF and 256 as 00. The reader therefore takes the
    // real count from the frame length.
    frame.push_back(static_cast<uint8_t>(count & 0xFF));
    frame.push_back(handle);
    put32(frame, offset);
    frame.insert(frame.end(), pData, pData + count);
    return frame;
}

Bytes AbtExtCanFrames::flashTimeoutRes(uint16_t value)
{
    Bytes frame{FLASH_TIMEOUT_RES};
    put16(frame, value);
    return frame;
}

Bytes AbtExtCanFrames::errorStatus(uint8_t code)
{
    // Starts with all 14 bytes zero, so just the bytes that differ need setting.
    Bytes frame(ERROR_STATUS_SIZE, 0);
    frame[0] = ERROR_STATUS;
    frame[3] = 0x20;
    frame[4] = 0x01;
    frame[5] = code;
    return frame;
}

Bytes AbtExtCanFrames::deviceDescriptionGet(const std::string& text)
{
    Bytes frame{DEVICE_DESCRIPTION_GET};
    putText(frame, text, TEXT_SIZE);
    return frame;
}

Bytes AbtExtCanFrames::deviceDescriptionSet(const AbtDeviceDescription& description)
{
    Bytes frame{DEVICE_DESCRIPTION_SET};
    putText(frame, description.name, TEXT_SIZE);
    frame.push_back(description.language);
    put16(frame, description.maxBlockSize);
    frame.push_back(static_cast<uint8_t>(description.modules.size()));
    for (const AbtSwInfo& module : description.modules)
    {
        putModule(frame, module);
    }
    return frame;
}

Bytes AbtExtCanFrames::downloadStatusSetGet(const std::string& text, uint8_t status)
{
    Bytes frame{DOWNLOAD_STATUS_SET_GET};
    putText(frame, text, TEXT_SIZE);
    frame.push_back(status);
    return frame;
}

Bytes AbtExtCanFrames::openSysFileStartRes(const SOpenSysFileStart& request)
{
    Bytes frame{OPEN_SYS_FILE_START_RES};
    putText(frame, request.text, TEXT_SIZE);
    putText(frame, request.moduleName, MODULE_NAME_SIZE);
    frame.push_back(request.hwIndex);
    frame.push_back(request.moduleKind);
    return frame;
}

Bytes AbtExtCanFrames::getBlockExStartRes(uint8_t handle, uint32_t offset)
{
    Bytes frame{GET_BLOCK_EX_START_RES, handle};
    put32(frame, offset);
    return frame;
}

Bytes AbtExtCanFrames::flashTimeout(uint16_t value)
{
    Bytes frame{FLASH_TIMEOUT};
    put16(frame, value);
    return frame;
}

// Zero past the end instead of an out-of-range access; u16At and u32At rely on this for short
// frames.
uint8_t AbtExtCanFrames::byteAt(const Bytes& frame, size_t at)
{
    return at < frame.size() ? frame[at] : 0;
}

uint16_t AbtExtCanFrames::u16At(const Bytes& frame, size_t at)
{
    return static_cast<uint16_t>((byteAt(frame, at) << 8) | byteAt(frame, at + 1));
}

uint32_t AbtExtCanFrames::u32At(const Bytes& frame, size_t at)
{
    // The upper half is widened before the shift; as a promoted signed int, a value such as 0x8000
    // would not fit once shifted by 16.
    return (static_cast<uint32_t>(u16At(frame, at)) << 16) | u16At(frame, at + 2);
}

std::string AbtExtCanFrames::textAt(const Bytes& frame, size_t at, size_t width, bool cut)
{
    std::string text;
    // i starts at at, so i - at cannot wrap. A start beyond the end gives an empty text.
    for (size_t i = at; i < frame.size() && i - at < width; ++i)
    {
        // With cut the zero padding added by putText is dropped; without it, zero bytes stay in
        // the text.
        if (cut && frame[i] == 0)
        {
            break;
        }
        text.push_back(static_cast<char>(frame[i]));
    }
    return text;
}

AbtDeviceDescription AbtExtCanFrames::readDeviceDescriptionSet(const Bytes& frame, bool& complete)
{
    AbtDeviceDescription description;
    description.name = textAt(frame, 1, TEXT_SIZE, true);
    // The offsets follow from the 8-byte name: language at 9, block size at 10 and 11, count at
    // 12, records from 13.
    description.language = byteAt(frame, 9);
    description.maxBlockSize = u16At(frame, 10);
    const size_t announced = byteAt(frame, 12);
    // Only records the frame holds whole: a count beyond the bytes allocates nothing.
    const size_t held = frame.size() > DESCRIPTION_HEAD_SIZE
                            ? (frame.size() - DESCRIPTION_HEAD_SIZE) / MODULE_RECORD_SIZE
                            : 0;
    // Example: a 40-byte frame holds (40 - 13) / 13 = 2 whole records, so with 3 announced 2 are
    // taken and complete becomes false.
    const size_t count = std::min(announced, held);
    // The size test matters for a frame cut before its count byte: that count reads as 0 and would
    // otherwise match. Bytes left over after the announced records do not make it incomplete.
    complete = frame.size() >= DESCRIPTION_HEAD_SIZE && count == announced;
    description.modules.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        description.modules.push_back(moduleAt(frame, DESCRIPTION_HEAD_SIZE + MODULE_RECORD_SIZE * i));
    }
    // Cannot lose bits, as count is at most the announced byte.
    description.moduleCount = static_cast<uint8_t>(count);
    return description;
}

SOpenSysFileStart AbtExtCanFrames::readOpenSysFileStart(const Bytes& frame)
{
    SOpenSysFileStart request;
    request.text = textAt(frame, 1, TEXT_SIZE, true);
    request.moduleName = textAt(frame, 1 + TEXT_SIZE, MODULE_NAME_SIZE, true);
    // 1 + 8 + 4 = 13 puts the index after both texts, with the kind behind it.
    request.hwIndex = byteAt(frame, 13);
    request.moduleKind = byteAt(frame, 14);
    return request;
}

std::optional<uint8_t> AbtExtCanFrames::readValue(uint8_t id, const Bytes& frame)
{
    if (frame.size() != 2 || frame[0] != id)
    {
        return std::nullopt;
    }
    return frame[1];
}

std::optional<AbtDeviceDescription> AbtExtCanFrames::readDeviceDescriptionStatus(const Bytes& frame)
{
    // The minimum size is tested first because frame[1] is read directly. The length must then fit
    // exactly: 2 modules need 2 + 2 * 13 = 28 bytes.
    if (frame.size() < 2 || frame[0] != DEVICE_DESCRIPTION_STATUS ||
        frame.size() != 2 + MODULE_RECORD_SIZE * static_cast<size_t>(frame[1]))
    {
        return std::nullopt;
    }
    // This message carries no name, language or block size, so those keep their defaults.
    AbtDeviceDescription description;
    description.moduleCount = frame[1];
    for (size_t i = 0; i < frame[1]; ++i)
    {
        description.modules.push_back(moduleAt(frame, 2 + MODULE_RECORD_SIZE * i));
    }
    return description;
}

std::optional<AbtExtCanFrames::OpenedFile> AbtExtCanFrames::readOpenSysFileRes(const Bytes& frame)
{
    if (frame.size() != 6 || frame[0] != OPEN_SYS_FILE_RES)
    {
        return std::nullopt;
    }
    return OpenedFile{frame[1], u32At(frame, 2)};
}

std::optional<AbtExtCanFrames::Block> AbtExtCanFrames::readGetBlockExRes(const Bytes& frame)
{
    if (frame.size() < BLOCK_HEAD_SIZE || frame[0] != GET_BLOCK_EX_RES)
    {
        return std::nullopt;
    }
    const size_t count = frame.size() - BLOCK_HEAD_SIZE;
    // The length decides the count and the count byte only confirms it: 263 bytes give 256, whose
    // low byte 0 must be in frame[1]. An empty block would also match 0, so it is refused
    // separately.
    if (count == 0 || count > MAX_BLOCK_SIZE || (count & 0xFF) != frame[1])
    {
        return std::nullopt;
    }
    return Block{frame[2], u32At(frame, 3), Bytes(frame.begin() + BLOCK_HEAD_SIZE, frame.end())};
}

std::optional<uint16_t> AbtExtCanFrames::readFlashTimeoutRes(const Bytes& frame)
{
    if (frame.size() != 3 || frame[0] != FLASH_TIMEOUT_RES)
    {
        return std::nullopt;
    }
    return u16At(frame, 1);
}

std::optional<uint8_t> AbtExtCanFrames::readErrorStatus(const Bytes& frame)
{
    // Just the length and the id are tested; the constant bytes before the code are not compared.
    if (frame.size() != ERROR_STATUS_SIZE || frame[0] != ERROR_STATUS)
    {
        return std::nullopt;
    }
    return frame[5];
}

} // namespace orv::velmora::system::swdownload::device::abt
