#ifndef ORV_VELMORA_HMI_DSI_TESTSUPPORT_WIREBYTES_H
#define ORV_VELMORA_HMI_DSI_TESTSUPPORT_WIREBYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::hmi::dsi::testsupport
{

/// A frame as the bus carries it: event id, then the fields.
using Bytes = std::vector<unsigned char>;

/**
 * Golden frames written byte by byte, apart from the codec under test:
 *     WireBytes::message(0x0204D000, hash, 1005).i32(4).bytes
 * i32 four bytes little-endian, i64 eight, c8 one, text a four-byte length and the bytes,
 * shared(text) the presence byte 1 and the text.
 */
struct WireBytes
{
    std::vector<unsigned char> bytes;

    /// The head of every message of the interfaces: event id, hash, method or attribute id.
    static WireBytes message(uint32_t eventId, int64_t hash, int id)
    {
        WireBytes frame;
        frame.i32(eventId).i32(hash).i32(id);
        return frame;
    }

    WireBytes& i32(int64_t value) { return le(static_cast<uint64_t>(value), 4); }
    WireBytes& i64(int64_t value) { return le(static_cast<uint64_t>(value), 8); }
    WireBytes& c8(unsigned char value)
    {
        bytes.push_back(value);
        return *this;
    }
    WireBytes& text(const std::string& value)
    {
        i32(static_cast<int64_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    WireBytes& shared(const std::string& value) { return c8(1).text(value); }

private:
    WireBytes& le(uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
        return *this;
    }
};

} // namespace orv::velmora::hmi::dsi::testsupport

#endif
