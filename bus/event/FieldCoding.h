#ifndef ORV_COMMUNICATION_EVENT_FIELDCODING_H
#define ORV_COMMUNICATION_EVENT_FIELDCODING_H

#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace orv::common::ipc
{
// A byte vector is its count, then one four-byte int per byte; a shared one is a presence
// char (0 empty, 1 present) before that.
RpcBuffer& operator<<(RpcBuffer& buffer, const std::vector<unsigned char>& bytes);
RpcBuffer& operator>>(RpcBuffer& buffer, std::vector<unsigned char>& bytes);
RpcBuffer& operator<<(RpcBuffer& buffer, const types::SmartPtr<std::vector<unsigned char>>& bytes);
RpcBuffer& operator>>(RpcBuffer& buffer, types::SmartPtr<std::vector<unsigned char>>& bytes);
// A string list is its count, then each string; the reader empties the list first and refuses
// a count that the bytes left cannot hold before it reserves anything.
RpcBuffer& operator<<(RpcBuffer& buffer, const std::vector<std::string>& texts);
RpcBuffer& operator>>(RpcBuffer& buffer, std::vector<std::string>& texts);
} // namespace orv::common::ipc

namespace orv::communication::event
{

/// Throws InvalidArgumentException unless count elements of at least minBytes each can
/// still be read: counts come from other processes and are checked before anything is
/// reserved.
void checkElementCount(const orv::common::ipc::RpcBuffer& buffer, int32_t count, uint32_t minBytes,
                       const char* what);

/**
 * How one event field of type T is written to and read from an RpcBuffer. Types without
 * a rule of their own use the RpcBuffer operators declared with the type by its owner.
 * An enumeration is written as an int unless its owner specialises FieldCoding for it.
 * MIN_BYTES is the least a value takes on the wire, for the count checks of vectors.
 */
template <class T, class Enable = void> struct FieldCoding
{
    static constexpr uint32_t MIN_BYTES = 1;
    static void write(orv::common::ipc::RpcBuffer& buffer, const T& value) { buffer << value; }
    static void read(orv::common::ipc::RpcBuffer& buffer, T& value) { buffer >> value; }
};

// int, unsigned int and the narrower integers: one int, widened by the type's signedness.
template <class T>
struct FieldCoding<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                       !std::is_same_v<T, char> && (sizeof(T) <= 4)>>
{
    static constexpr uint32_t MIN_BYTES = 4;
    static void write(orv::common::ipc::RpcBuffer& buffer, const T& value)
    {
        buffer.storeInt(static_cast<int32_t>(value));
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, T& value)
    {
        value = static_cast<T>(buffer.getInt());
    }
};

template <> struct FieldCoding<bool>
{
    static constexpr uint32_t MIN_BYTES = 4;
    static void write(orv::common::ipc::RpcBuffer& buffer, const bool& value)
    {
        buffer.storeInt(value ? 1 : 0);
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, bool& value) { value = buffer.getInt() != 0; }
};

template <> struct FieldCoding<long long>
{
    static constexpr uint32_t MIN_BYTES = 8;
    static void write(orv::common::ipc::RpcBuffer& buffer, const long long& value)
    {
        buffer.storeInt64(value);
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, long long& value) { value = buffer.getInt64(); }
};

template <class T> struct FieldCoding<T, std::enable_if_t<std::is_enum_v<T>>>
{
    static constexpr uint32_t MIN_BYTES = 4;
    static void write(orv::common::ipc::RpcBuffer& buffer, const T& value)
    {
        buffer.storeInt(static_cast<int32_t>(static_cast<std::underlying_type_t<T>>(value)));
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, T& value)
    {
        value = static_cast<T>(static_cast<std::underlying_type_t<T>>(buffer.getInt()));
    }
};

template <> struct FieldCoding<double>
{
    static constexpr uint32_t MIN_BYTES = 8;
    static void write(orv::common::ipc::RpcBuffer& buffer, const double& value) { buffer << value; }
    static void read(orv::common::ipc::RpcBuffer& buffer, double& value) { buffer >> value; }
};

template <> struct FieldCoding<std::string>
{
    static constexpr uint32_t MIN_BYTES = 4;
    // The text ends at its first zero, as it would as a C string.
    static void write(orv::common::ipc::RpcBuffer& buffer, const std::string& value)
    {
        buffer.storeString(value.c_str());
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, std::string& value) { buffer >> value; }
};

template <class T> struct FieldCoding<orv::common::types::SmartPtr<T>>
{
    static constexpr uint32_t MIN_BYTES = 1;
    static void write(orv::common::ipc::RpcBuffer& buffer, const orv::common::types::SmartPtr<T>& value)
    {
        if (value.isNull())
        {
            buffer.storeChar(0);
            return;
        }
        buffer.storeChar(1);
        FieldCoding<T>::write(buffer, *value);
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, orv::common::types::SmartPtr<T>& value)
    {
        if (buffer.getChar() == 0)
        {
            value.reset();
            return;
        }
        orv::common::types::SmartPtr<T> read(new T());
        FieldCoding<T>::read(buffer, *read);
        value = read;
    }
};

template <class T> struct FieldCoding<std::vector<T>>
{
    static constexpr uint32_t MIN_BYTES = 4;
    static void write(orv::common::ipc::RpcBuffer& buffer, const std::vector<T>& value)
    {
        buffer.storeInt(static_cast<int32_t>(value.size()));
        for (const T& element : value)
        {
            FieldCoding<T>::write(buffer, element);
        }
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, std::vector<T>& value)
    {
        const int32_t count = buffer.getInt();
        checkElementCount(buffer, count, FieldCoding<T>::MIN_BYTES, "vector");
        value.clear();
        value.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
        {
            T element{};
            FieldCoding<T>::read(buffer, element);
            value.push_back(std::move(element));
        }
    }
};

template <> struct FieldCoding<std::vector<unsigned char>>
{
    static constexpr uint32_t MIN_BYTES = 4;
    static void write(orv::common::ipc::RpcBuffer& buffer, const std::vector<unsigned char>& value)
    {
        buffer << value;
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, std::vector<unsigned char>& value)
    {
        buffer >> value;
    }
};

} // namespace orv::communication::event

#endif
