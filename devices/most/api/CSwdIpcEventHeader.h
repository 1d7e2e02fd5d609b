#ifndef KARVEX_DEVICES_MOST_API_CSWDIPCEVENTHEADER_H
#define KARVEX_DEVICES_MOST_API_CSWDIPCEVENTHEADER_H

#include <cstdint>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::carcom::mostswdl
{

/**
 * The header in front of every MOST software-download message: eight ints, 32 bytes, always
 * at the start of the buffer. Fields keep the names they have on the wire.
 */
class CSwdIpcEventHeader
{
public:
    static constexpr uint32_t SIZE = 32;
    static constexpr uint32_t WORDS = 8;

    CSwdIpcEventHeader() = default;
    CSwdIpcEventHeader(const CSwdIpcEventHeader&) = default;
    CSwdIpcEventHeader& operator=(const CSwdIpcEventHeader&) = default;
    virtual ~CSwdIpcEventHeader();

    /// Writes the eight words at the buffer's start; false (nothing written) for a buffer
    /// under 32 bytes of capacity.
    bool writeHeader(orv::common::ipc::RpcBuffer& buffer) const;
    /// Reads the eight words from the buffer's start; false (nothing read) under 32 bytes.
    bool readHeader(orv::common::ipc::RpcBuffer& buffer);

    uint16_t eventSize = SIZE;  // whole message in bytes, header included
    uint32_t msgId = 0;         // message number; an answer repeats the request's
    uint16_t deviceId = 0xFFFF; // sending device, or the addressed one
    uint8_t opType = 255;       // operation type
    uint8_t reserved1 = 0;      // not interpreted
    uint8_t reserved2 = 0;      // not interpreted
    uint8_t retryIndex = 0;     // non-zero on a repeated transmission
    uint32_t reserved3 = 0;     // not interpreted
};

} // namespace orv::carcom::mostswdl

#endif
