#ifndef KARVEX_DEVICES_MOST_API_MOSTMESSAGEDUMP_H
#define KARVEX_DEVICES_MOST_API_MOSTMESSAGEDUMP_H

#include <cstdint>
#include <string>

namespace orv::carcom::mostswdl
{

/// Payload bytes shown after the header in a message's log line.
constexpr uint32_t MOST_DUMP_PAYLOAD_BYTES = 60;

/**
 * A serialised message for a log line: the header bytes (at most the first 32) in full,
 * then the bytes after them up to MOST_DUMP_PAYLOAD_BYTES, each part in brackets, each
 * byte as two lowercase hex digits and a blank, "..." where the payload was cut.
 */
std::string dumpMostMessage(const uint8_t* pData, uint32_t size);

} // namespace orv::carcom::mostswdl

#endif
