/*
 * Turns the numeric codes of MOST messages into text for people to read. Event names and partner
 * ids come from the record findMostEvent returns, the other names from the constant tables here.
 * The functions returning a plain pointer give a fixed text for an unknown code, while those
 * returning a string also keep the number, so an unexpected value can still be identified.
 */
#include "devices/most/api/MostEventNames.h"

#include "devices/most/api/CSwdMOSTString.h"
#include "devices/most/api/MostMessages.h"

namespace orv::carcom::mostswdl
{

namespace
{
struct CodeName
{
    uint32_t code;
    const char* name;
};

// Searches linearly and returns the first match. The caller chooses the result for a miss, and
// null is allowed: nameOrUnknown relies on it to tell a miss from a name.
const char* nameIn(const CodeName* pTable, std::size_t count, uint32_t code, const char* unknown)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        if (pTable[i].code == code)
        {
            return pTable[i].name;
        }
    }
    return unknown;
}

// Deduces the entry count from the array, so a table can grow without a count to update. It takes
// a real array, not a pointer.
template <std::size_t N> const char* nameIn(const CodeName (&table)[N], uint32_t code, const char* unknown)
{
    return nameIn(table, N, code, unknown);
}

const CodeName OP_TYPES[] = {
    {OpType::SET, "Set"},
    {OpType::GET, "Get"},
    {OpType::SET_GET, "SetGet"},
    {OpType::START_RESULT_ACK, "StartResultAck"},
    {OpType::START_ACK, "StartAck"},
    {OpType::ERROR_ACK, "ErrorAck"},
    {OpType::PROCESSING_ACK, "ProcessingAck"},
    {OpType::STATUS, "Status"},
    {OpType::RESULT_ACK, "ResultAck"},
    {OpType::ERROR, "Error"},
    {OpType::DONT_CARE, "DontCare"},
};

// The free text entry shows only through getUserInfoName; userInfoToString puts the message's own
// text in its place.
const CodeName USER_INFOS[] = {
    {MostUserInfo::READING_BLOCK, "ReadingBlock"},
    {MostUserInfo::ERASING_FLASH, "ErasingFlash"},
    {MostUserInfo::PROGRAMMING_FLASH, "ProgrammingFlash"},
    {MostUserInfo::CALCULATING_CHECKSUM, "CalculatingChecksum"},
    {MostUserInfo::FREE_TEXT, "(free text user info)"},
};

const CodeName DOWNLOAD_STATES[] = {
    {MostDownloadState::NORMAL_OPERATION, "Normal operation"},
    {MostDownloadState::DOWNLOAD_MODE, "Download mode"},
    {MostDownloadState::WAITING_FOR_DOWNLOAD, "Waiting for download"},
    {MostDownloadState::DOWNLOADING, "Downloading"},
    {MostDownloadState::REBOOTING, "Rebooting"},
    {MostDownloadState::DOWNLOAD_FINISHED, "Download finished"},
    {MostDownloadState::DOWNLOAD_ABORTED, "Download aborted"},
    {MostDownloadState::NAVIGATION_DOWNLOAD_REQUESTED, "Navigation download requested"},
    {MostDownloadState::NONE, "None"},
};

const CodeName READY_STATES[] = {
    {MostReadyState::READY, "Device ready"},
    {MostReadyState::NOT_READY, "Device not ready"},
};

// The codes have gaps, so they can't serve as array indices: 12 is followed by 32, and 13 finds
// nothing.
const CodeName MOST_ERRORS[] = {
    {1, "FBlockID not available."},  {2, "InstID not available."},
    {3, "FktID not available."},     {4, "OpType not available."},
    {5, "Invalid Length."},          {6, "Parameter wrong, out of range."},
    {7, "Parameter not available."}, {8, "Parameter missing."},
    {9, "Too many Parameters."},     {10, "Secondary Node."},
    {11, "Device Malfunction."},     {12, "Segmentation Error."},
    {32, "Function specific."},      {64, "Busy."},
    {65, "Not available."},          {66, "Processing Error."},
    {67, "Method aborted."},
};

// A null name means the code was not in the table. Error code 13 thus gives "Unknown Most Error:
// 13", while 64 gives "Busy." without its number.
std::string nameOrUnknown(const char* pName, const char* unknownPrefix, uint32_t value)
{
    return pName != nullptr ? std::string(pName) : unknownPrefix + std::to_string(value);
}
} // namespace

const char* getMostEventName(uint32_t id)
{
    const MostEventInfo* pInfo = findMostEvent(id);
    return pInfo != nullptr ? pInfo->name : "(unknown event)";
}

// An id without a record gives NONE, so callers need no null check.
uint32_t getPartnerEventId(uint32_t id)
{
    const MostEventInfo* pInfo = findMostEvent(id);
    return pInfo != nullptr ? pInfo->partner : MostEventId::NONE;
}

const char* getOpTypeName(uint32_t opType)
{
    return nameIn(OP_TYPES, opType, "(unknown opType)");
}

const char* getUserInfoName(uint32_t code)
{
    return nameIn(USER_INFOS, code, "(unknown user info)");
}

std::string eventIdToString(uint32_t id)
{
    return std::to_string(id) + "_" + getMostEventName(id);
}

std::string opTypeToString(int opType)
{
    // The number is printed signed but looked up unsigned: -1 prints as "-1_" and is searched for
    // as 4294967295.
    return std::to_string(opType) + "_" + getOpTypeName(static_cast<uint32_t>(opType));
}

std::string userInfoToString(uint8_t code, const CSwdMOSTString& text)
{
    // to_string promotes the 8-bit code to int, so it prints as a number, not as a character. The
    // text is used for the free text code only and ignored for others.
    return std::to_string(code) + "_" +
           (code == MostUserInfo::FREE_TEXT ? text.toString() : std::string(getUserInfoName(code)));
}

std::string downloadStateToString(uint32_t state)
{
    // Null as the fallback makes nameOrUnknown append the state's number.
    return nameOrUnknown(nameIn(DOWNLOAD_STATES, state, nullptr), "Unknown MOST download state: ", state);
}

std::string readyStateToString(uint32_t state)
{
    return nameOrUnknown(nameIn(READY_STATES, state, nullptr), "Unknown MOST device ready state: ", state);
}

std::string mostErrorToString(uint32_t code)
{
    return nameOrUnknown(nameIn(MOST_ERRORS, code, nullptr), "Unknown Most Error: ", code);
}

} // namespace orv::carcom::mostswdl
