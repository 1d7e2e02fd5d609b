#ifndef ORV_COMMON_IPC_RPCBUFFER_H
#define ORV_COMMON_IPC_RPCBUFFER_H

#include <cstdint>
#include <string>
#include <vector>

namespace orv::common::types::utf8
{
class Utf8String;
}

namespace orv::common::ipc
{

// Typed byte buffer shared by every binary of the project (karvex and the stand-ins).
// The codings are fixed once: int 4 bytes little-endian, int64 8 bytes little-endian,
// char 1 byte, double 8 bytes IEEE little-endian, blob raw bytes without a length,
// string a 4-byte length then the bytes without a terminator.
//
// One cursor serves reading and writing. Own storage grows as needed; caller storage
// (init) never grows: a write that does not fit marks the buffer as overflowed, writes
// nothing more and records the size it would have needed, so the caller can retry with
// a larger area. Every read is bounds-checked and throws InvalidArgumentException when
// the buffer does not hold what is asked for (it never reads outside): these buffers
// carry bytes of other processes.
class RpcBuffer
{
public:
    explicit RpcBuffer(uint32_t initialCapacity = 256);
    RpcBuffer(const RpcBuffer& other);
    RpcBuffer& operator=(const RpcBuffer& other);
    ~RpcBuffer();

    // Lays the buffer over caller storage of size bytes. The whole area counts as
    // loaded (a reply or frame placed there can be read), nothing as written yet.
    void init(void* data, uint32_t size);
    // The same over bytes that must not change (a received frame): reading only, every
    // write overflows.
    void init(const void* data, uint32_t size);

    // Forgets what was written, keeping the storage: the next writes start afresh.
    void clear();

    void setPos(uint32_t pos);
    uint32_t getPos() const { return m_Pos; }

    char* getData() { return m_pData; }
    const char* getData() const { return m_pData; }
    // Bytes written since the buffer was made or initialised.
    uint32_t getSize() const { return m_Size; }
    uint32_t getCapacity() const { return m_Capacity; }
    uint32_t getRemainingReadSize() const;
    uint32_t getRemainingSize() const { return getRemainingReadSize(); }
    const char* getCurrentData() const { return m_pData + m_Pos; }

    bool isOverflowed() const { return m_Overflowed; }
    // Size the writes since init would have needed; equals getSize without overflow.
    uint32_t getRequiredSize() const { return m_Overflowed ? m_RequiredSize : m_Size; }

    // Appends all written bytes of this buffer to another.
    void copyBuffer(RpcBuffer& target) const;
    // Gives another buffer the unread rest of this one and consumes it here.
    void moveBuffer(RpcBuffer& target);

    void storeInt(int32_t value);
    void storeInt64(int64_t value);
    void storeChar(char value);
    void storeDouble(double value);
    void storeBlob(const void* data, uint32_t count);
    void storeString(const std::string& value);
    void storeString(const char* value);

    int32_t getInt();
    int64_t getInt64();
    char getChar();
    double getDouble();
    void getBlob(void* target, uint32_t count);
    std::string getString();

    int32_t peekInt() const;
    char peekChar() const;

private:
    uint32_t readLimit() const;
    // Returns where count bytes may be written, or null once the buffer overflowed.
    char* reserve(uint32_t count);
    const char* consume(uint32_t count, const char* what);
    void checkReadable(uint32_t count, const char* what) const;

    std::vector<char> m_Own;
    char* m_pData;
    bool m_External;
    bool m_ReadOnly;
    uint32_t m_Capacity;
    uint32_t m_Loaded;
    uint32_t m_Size;
    uint32_t m_Pos;
    bool m_Overflowed;
    uint64_t m_RequiredSize;
};

RpcBuffer& operator<<(RpcBuffer& buffer, int value);
RpcBuffer& operator<<(RpcBuffer& buffer, unsigned int value);
RpcBuffer& operator<<(RpcBuffer& buffer, long value);
RpcBuffer& operator<<(RpcBuffer& buffer, unsigned long value);
RpcBuffer& operator<<(RpcBuffer& buffer, long long value);
RpcBuffer& operator<<(RpcBuffer& buffer, unsigned long long value);
RpcBuffer& operator<<(RpcBuffer& buffer, char value);
RpcBuffer& operator<<(RpcBuffer& buffer, double value);
RpcBuffer& operator<<(RpcBuffer& buffer, const std::string& value);
RpcBuffer& operator<<(RpcBuffer& buffer, const char* value);

RpcBuffer& operator>>(RpcBuffer& buffer, int& value);
RpcBuffer& operator>>(RpcBuffer& buffer, unsigned int& value);
RpcBuffer& operator>>(RpcBuffer& buffer, long& value);
RpcBuffer& operator>>(RpcBuffer& buffer, unsigned long& value);
RpcBuffer& operator>>(RpcBuffer& buffer, long long& value);
RpcBuffer& operator>>(RpcBuffer& buffer, unsigned long long& value);
RpcBuffer& operator>>(RpcBuffer& buffer, char& value);
RpcBuffer& operator>>(RpcBuffer& buffer, double& value);
RpcBuffer& operator>>(RpcBuffer& buffer, std::string& value);
// A Utf8String travels as its bytes, coded like a string.
RpcBuffer& operator<<(RpcBuffer& buffer, const types::utf8::Utf8String& value);
RpcBuffer& operator>>(RpcBuffer& buffer, types::utf8::Utf8String& value);

} // namespace orv::common::ipc

#endif
