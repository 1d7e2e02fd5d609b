/*
 * Encodes and decodes typed values in one byte area, which is either a vector the buffer owns or
 * memory lent by the caller. Stores get their target from reserve, which advances, grows or
 * refuses; gets take their bytes through consume, which checks the bounds before it advances. Both
 * directions share m_Pos, so bytes just written can be read back only after setPos has moved the
 * cursor to their start. The stream operators forward to the typed methods. No type marks are
 * stored, so a reader must ask for the same types in the same order as the writer.
 */
#include "platform/common/ipc/RpcBuffer.h"

#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/types/utf8/Utf8String.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace orv::common::ipc
{

namespace
{
// Own storage may grow up to the largest size a 32-bit size field can describe.
const uint64_t MAX_SIZE = 0xFFFFFFFFu;

// Shifting the value instead of copying its memory makes the result independent of the host's byte
// order: 0x01020304 in 4 bytes gives 04 03 02 01.
void putLittleEndian(char* target, uint64_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
    {
        target[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

uint64_t getLittleEndian(const char* source, unsigned bytes)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
    {
        // The step through unsigned char prevents sign extension: where char is signed, a byte
        // 0xFF would widen to all ones and spoil the higher bytes.
        value |= static_cast<uint64_t>(static_cast<unsigned char>(source[i])) << (8 * i);
    }
    return value;
}

[[noreturn]] void throwReadError(const char* what, uint32_t count, uint32_t pos, uint32_t limit)
{
    std::ostringstream text;
    text << "RpcBuffer: " << what << " needs " << count << " bytes at position " << pos << ", buffer holds "
         << limit;
    throw errors::InvalidArgumentException(text.str());
}
} // namespace

// m_pData can be taken from m_Own here because the class declares m_Own first, and members are
// initialised in declaration order.
RpcBuffer::RpcBuffer(uint32_t initialCapacity)
    : m_Own(initialCapacity), m_pData(m_Own.data()), m_External(false), m_ReadOnly(false),
      m_Capacity(initialCapacity), m_Loaded(0), m_Size(0), m_Pos(0), m_Overflowed(false), m_RequiredSize(0)
{
}

// A copy of an owning buffer must point into its own vector, since the source's pointer would
// dangle once the source grew or died. A copy laid over caller storage shares that storage, so
// both objects then write to the same bytes.
RpcBuffer::RpcBuffer(const RpcBuffer& other)
    : m_Own(other.m_Own), m_pData(other.m_External ? other.m_pData : m_Own.data()),
      m_External(other.m_External), m_ReadOnly(other.m_ReadOnly), m_Capacity(other.m_Capacity),
      m_Loaded(other.m_Loaded), m_Size(other.m_Size), m_Pos(other.m_Pos), m_Overflowed(other.m_Overflowed),
      m_RequiredSize(other.m_RequiredSize)
{
}

RpcBuffer& RpcBuffer::operator=(const RpcBuffer& other)
{
    if (this != &other)
    {
        m_Own = other.m_Own;
        m_pData = other.m_External ? other.m_pData : m_Own.data();
        m_External = other.m_External;
        m_ReadOnly = other.m_ReadOnly;
        m_Capacity = other.m_Capacity;
        m_Loaded = other.m_Loaded;
        m_Size = other.m_Size;
        m_Pos = other.m_Pos;
        m_Overflowed = other.m_Overflowed;
        m_RequiredSize = other.m_RequiredSize;
    }
    return *this;
}

RpcBuffer::~RpcBuffer() = default;

void RpcBuffer::init(void* data, uint32_t size)
{
    // Swapping with an empty vector gives the owned memory back; clearing the vector would keep it
    // allocated.
    std::vector<char>().swap(m_Own);
    m_pData = static_cast<char*>(data);
    m_External = true;
    m_ReadOnly = false;
    // Null data gets capacity 0 whatever size says, so a later typed read throws and a later write
    // overflows instead of touching null.
    m_Capacity = data ? size : 0;
    m_Loaded = m_Capacity;
    m_Size = 0;
    m_Pos = 0;
    m_Overflowed = false;
    m_RequiredSize = 0;
}

void RpcBuffer::init(const void* data, uint32_t size)
{
    init(const_cast<void*>(data), size);
    // Must come after the call above, which sets m_ReadOnly to false. reserve tests this flag
    // before it hands out a target.
    m_ReadOnly = true;
}

void RpcBuffer::clear()
{
    // Caller storage keeps its m_Loaded, so the whole area can be read again from position 0 after
    // a clear.
    if (!m_External)
    {
        m_Loaded = 0;
    }
    m_Size = 0;
    m_Pos = 0;
    m_Overflowed = false;
    m_RequiredSize = 0;
}

uint32_t RpcBuffer::readLimit() const
{
    // Caller storage is readable up to m_Loaded before anything is written. Own storage has
    // m_Loaded 0, so there only written bytes count.
    return m_Size > m_Loaded ? m_Size : m_Loaded;
}

uint32_t RpcBuffer::getRemainingReadSize() const
{
    const uint32_t limit = readLimit();
    return m_Pos < limit ? limit - m_Pos : 0;
}

void RpcBuffer::setPos(uint32_t pos)
{
    // A position equal to the limit is allowed, which is where appending to own storage continues.
    // Moving back leaves m_Size alone, so later stores overwrite in place.
    if (pos > readLimit())
    {
        std::ostringstream text;
        text << "RpcBuffer: setPos " << pos << " beyond the " << readLimit() << " bytes held";
        throw errors::InvalidArgumentException(text.str());
    }
    m_Pos = pos;
}

char* RpcBuffer::reserve(uint32_t count)
{
    // Added in 64 bits so the sum cannot wrap: position 4294967290 plus 10 would come out as 4 in
    // 32 bits and pass the capacity test.
    const uint64_t end = static_cast<uint64_t>(m_Pos) + count;
    if (m_Overflowed)
    {
        // Nothing is written any more and m_Pos stays put, but the needed size keeps adding up.
        // With 8 bytes of caller storage and position 4, storing an int64 records 12, and an int
        // after it makes 16.
        m_RequiredSize += count;
        return nullptr;
    }
    if (m_ReadOnly || end > m_Capacity)
    {
        if (m_External || end > MAX_SIZE)
        {
            m_Overflowed = true;
            // After setPos has moved back, end may lie below bytes already written; the larger of
            // the two covers both.
            m_RequiredSize = end > m_Size ? end : m_Size;
            return nullptr;
        }
        // Doubling keeps the number of reallocations low over many small stores. From capacity
        // 256, a store ending at 258 grows to 512, while one ending at 1000 grows to exactly 1000.
        // Growth may move the storage, so pointers from getData must be fetched again.
        uint64_t grown = static_cast<uint64_t>(m_Capacity) * 2;
        if (grown < end)
        {
            grown = end;
        }
        if (grown > MAX_SIZE)
        {
            grown = MAX_SIZE;
        }
        m_Own.resize(grown);
        m_pData = m_Own.data();
        m_Capacity = static_cast<uint32_t>(grown);
    }
    char* target = m_pData + m_Pos;
    m_Pos = static_cast<uint32_t>(end);
    // m_Size marks the furthest byte written, so overwriting earlier bytes does not change it.
    if (m_Pos > m_Size)
    {
        m_Size = m_Pos;
    }
    return target;
}

void RpcBuffer::checkReadable(uint32_t count, const char* what) const
{
    if (count > getRemainingReadSize())
    {
        throwReadError(what, count, m_Pos, readLimit());
    }
}

const char* RpcBuffer::consume(uint32_t count, const char* what)
{
    checkReadable(count, what);
    const char* source = m_pData + m_Pos;
    m_Pos += count;
    return source;
}

void RpcBuffer::copyBuffer(RpcBuffer& target) const
{
    // Goes by m_Size and ignores the cursor. Bytes that were only laid under the buffer by init
    // are not counted; moveBuffer does pass those on.
    target.storeBlob(m_pData, m_Size);
}

void RpcBuffer::moveBuffer(RpcBuffer& target)
{
    const uint32_t rest = getRemainingReadSize();
    target.storeBlob(getCurrentData(), rest);
    m_Pos += rest;
}

void RpcBuffer::storeInt(int32_t value)
{
    if (char* target = reserve(4))
    {
        putLittleEndian(target, static_cast<uint32_t>(value), 4);
    }
}

void RpcBuffer::storeInt64(int64_t value)
{
    if (char* target = reserve(8))
    {
        putLittleEndian(target, static_cast<uint64_t>(value), 8);
    }
}

void RpcBuffer::storeChar(char value)
{
    if (char* target = reserve(1))
    {
        *target = value;
    }
}

void RpcBuffer::storeDouble(double value)
{
    static_assert(sizeof(double) == 8, "double must be 8 bytes IEEE");
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (char* target = reserve(8))
    {
        putLittleEndian(target, bits, 8);
    }
}

void RpcBuffer::storeBlob(const void* data, uint32_t count)
{
    if (count == 0)
    {
        // Leaves before reserve, so an empty blob neither overflows a read-only buffer nor needs a
        // valid data pointer.
        return;
    }
    if (char* target = reserve(count))
    {
        // memmove: a buffer may append a part of its own storage.
        std::memmove(target, data, count);
    }
}

void RpcBuffer::storeString(const std::string& value)
{
    if (value.size() > MAX_SIZE)
    {
        throw std::length_error("RpcBuffer: string too long to store");
    }
    const uint32_t length = static_cast<uint32_t>(value.size());
    // Prefix and bytes are reserved separately. In 6 bytes of caller storage, "abc" leaves its
    // prefix in place, then overflows with a required size of 7.
    storeInt(static_cast<int32_t>(length));
    storeBlob(value.data(), length);
}

void RpcBuffer::storeString(const char* value)
{
    // Null is stored as an empty string, so the reader cannot tell the two apart.
    storeString(std::string(value ? value : ""));
}

int32_t RpcBuffer::getInt()
{
    return static_cast<int32_t>(static_cast<uint32_t>(getLittleEndian(consume(4, "getInt"), 4)));
}

int64_t RpcBuffer::getInt64()
{
    return static_cast<int64_t>(getLittleEndian(consume(8, "getInt64"), 8));
}

char RpcBuffer::getChar()
{
    return *consume(1, "getChar");
}

double RpcBuffer::getDouble()
{
    const uint64_t bits = getLittleEndian(consume(8, "getDouble"), 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void RpcBuffer::getBlob(void* target, uint32_t count)
{
    if (count == 0)
    {
        return;
    }
    std::memcpy(target, consume(count, "getBlob"), count);
}

std::string RpcBuffer::getString()
{
    const uint32_t start = m_Pos;
    const uint32_t length = static_cast<uint32_t>(getInt());
    // The length comes from another process: check it before anything is allocated.
    if (length > getRemainingReadSize())
    {
        // Puts the cursor back before the prefix, so a failed getString consumes nothing; the
        // message still names the position after the prefix. A stored -1 reads as length
        // 4294967295 and normally ends here.
        m_Pos = start;
        throwReadError("getString", length, m_Pos + 4, readLimit());
    }
    std::string value(m_pData + m_Pos, length);
    m_Pos += length;
    return value;
}

int32_t RpcBuffer::peekInt() const
{
    checkReadable(4, "peekInt");
    return static_cast<int32_t>(static_cast<uint32_t>(getLittleEndian(m_pData + m_Pos, 4)));
}

char RpcBuffer::peekChar() const
{
    checkReadable(1, "peekChar");
    return m_pData[m_Pos];
}

RpcBuffer& operator<<(RpcBuffer& buffer, int value)
{
    buffer.storeInt(value);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, unsigned int value)
{
    // Only the bit pattern travels: 3000000000 is stored as a negative int32, and the unsigned
    // extraction restores it.
    buffer.storeInt(static_cast<int32_t>(value));
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, long value)
{
    // A long takes 8 bytes whatever its width on the platform, so it must not be read back as an
    // int.
    buffer.storeInt64(value);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, unsigned long value)
{
    buffer.storeInt64(static_cast<int64_t>(value));
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, long long value)
{
    buffer.storeInt64(value);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, unsigned long long value)
{
    buffer.storeInt64(static_cast<int64_t>(value));
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, char value)
{
    buffer.storeChar(value);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, double value)
{
    buffer.storeDouble(value);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const std::string& value)
{
    buffer.storeString(value);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const char* value)
{
    buffer.storeString(value);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, int& value)
{
    value = buffer.getInt();
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, unsigned int& value)
{
    value = static_cast<unsigned int>(buffer.getInt());
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, long& value)
{
    value = buffer.getInt64();
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, unsigned long& value)
{
    value = static_cast<unsigned long>(buffer.getInt64());
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, long long& value)
{
    value = buffer.getInt64();
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, unsigned long long& value)
{
    value = static_cast<unsigned long long>(buffer.getInt64());
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, char& value)
{
    value = buffer.getChar();
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, double& value)
{
    value = buffer.getDouble();
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, std::string& value)
{
    value = buffer.getString();
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const types::utf8::Utf8String& value)
{
    buffer.storeString(value.toString());
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, types::utf8::Utf8String& value)
{
    value = types::utf8::Utf8String(buffer.getString());
    return buffer;
}

} // namespace orv::common::ipc
