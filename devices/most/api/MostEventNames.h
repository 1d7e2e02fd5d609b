#ifndef KARVEX_DEVICES_MOST_API_MOSTEVENTNAMES_H
#define KARVEX_DEVICES_MOST_API_MOSTEVENTNAMES_H

#include <cstdint>
#include <string>

namespace orv::carcom::mostswdl
{
class CSwdMOSTString;

/// Names of the message catalogue, for log lines; unknown values get a fixed text.
const char* getMostEventName(uint32_t id);
/// The id of the manager's answer to a device message; 0x2900 for every other id.
uint32_t getPartnerEventId(uint32_t id);
const char* getOpTypeName(uint32_t opType);
const char* getUserInfoName(uint32_t code);

/// "10515_GetBlockEx_FB"
std::string eventIdToString(uint32_t id);
/// "13_ResultAck"
std::string opTypeToString(int opType);
/// "2_ProgrammingFlash"; for the free-text code the text itself follows the number.
std::string userInfoToString(uint8_t code, const CSwdMOSTString& text);
/// "Downloading"; "Unknown MOST download state: 4" for a value without a name.
std::string downloadStateToString(uint32_t state);
/// "Device ready"; "Unknown MOST device ready state: 9" for a value without a name.
std::string readyStateToString(uint32_t state);
/// The text of a MOST error code: "Busy."; "Unknown Most Error: 99" for an unknown code.
std::string mostErrorToString(uint32_t code);

} // namespace orv::carcom::mostswdl

#endif
