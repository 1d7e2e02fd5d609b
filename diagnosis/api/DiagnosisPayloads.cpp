/*
 * Turns the diagnosis payload structs into their wire bytes and back. Each writer has a reader
 * that takes the same fields in the same order and widths; nothing on the wire names a field, so
 * the two must change together. Fixed-size texts travel as whole blobs, and the EEPROM bytes and
 * the module list put a count in front that is checked before memory is sized from it. The
 * remaining functions move strings in and out of the fixed char fields, which differ in padding
 * and termination.
 */
#include "diagnosis/api/DiagnosisPayloads.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>
#include <cstring>

namespace orv::carcom::diagnosis::interfaces::zuru::structs
{

using orv::communication::event::checkElementCount;

// Clearing the whole field first keeps bytes of an earlier, longer name from being sent. At most
// 32 bytes are copied, so the last one stays NUL: a 40-character name keeps its first 32.
void FunctionModuleIdentification::setName(char (&field)[NAME_SIZE], const std::string& text)
{
    std::memset(field, 0, NAME_SIZE);
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), NAME_SIZE - 1));
}

// The search stops at the field's end, so a field filled by a reader with 33 non-NUL bytes yields
// 33 characters instead of running into the next member.
std::string FunctionModuleIdentification::getName(const char (&field)[NAME_SIZE])
{
    const char* pEnd = std::find(field, field + NAME_SIZE, '\0');
    return std::string(field, pEnd);
}

std::string ZURUTriggerReturnDownloadStatus::meaningOf(uint32_t status)
{
    // The status may come straight from the wire, so numbers outside the enum, such as 5, do reach
    // the default branch.
    switch (status)
    {
    case IDLE:
        return "no update";
    case RUNNING:
        return "update running";
    case SUCCEEDED:
        return "finished with success";
    case BACK_DOCUMENTATION:
        return "back documentation shown";
    case FAILED:
        return "failed";
    default:
        return "";
    }
}

// With all six characters used there is no NUL to find; the search then returns the field's end
// and the text is six characters long.
std::string SoftwareModulesStatus::getText() const
{
    const char* pEnd = std::find(m_Text, m_Text + TEXT_SIZE, '\0');
    return std::string(m_Text, pEnd);
}

// Takes 33 + 33 + 1 + 4 + 4 = 75 bytes. WIRE_SIZE has to follow a change here, because
// readModuleList checks the announced count against it.
RpcBuffer& operator<<(RpcBuffer& buffer, const FunctionModuleIdentification& value)
{
    buffer.storeBlob(value.m_DeviceName, FunctionModuleIdentification::NAME_SIZE);
    buffer.storeBlob(value.m_ModuleName, FunctionModuleIdentification::NAME_SIZE);
    buffer.storeChar(static_cast<char>(value.m_HardwareIndex));
    // The casts to int32_t and back keep all 32 bits, so a version above 0x7FFFFFFF survives the
    // round trip.
    buffer.storeInt(static_cast<int32_t>(value.m_BootloaderVersion));
    buffer.storeInt(static_cast<int32_t>(value.m_ApplicationVersion));
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, FunctionModuleIdentification& value)
{
    buffer.getBlob(value.m_DeviceName, FunctionModuleIdentification::NAME_SIZE);
    buffer.getBlob(value.m_ModuleName, FunctionModuleIdentification::NAME_SIZE);
    // char may be signed: an index of 200 can arrive as -56, and the cast to uint8_t makes it 200
    // again.
    value.m_HardwareIndex = static_cast<uint8_t>(buffer.getChar());
    value.m_BootloaderVersion = static_cast<uint32_t>(buffer.getInt());
    value.m_ApplicationVersion = static_cast<uint32_t>(buffer.getInt());
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const UpdateStatusMedium& value)
{
    buffer.storeInt(static_cast<int32_t>(value.m_FirstStatus));
    buffer.storeInt(static_cast<int32_t>(value.m_SecondStatus));
    buffer.storeInt(static_cast<int32_t>(value.m_ThirdStatus));
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, UpdateStatusMedium& value)
{
    value.m_FirstStatus = static_cast<uint32_t>(buffer.getInt());
    value.m_SecondStatus = static_cast<uint32_t>(buffer.getInt());
    value.m_ThirdStatus = static_cast<uint32_t>(buffer.getInt());
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const ZURUTriggerReturnDownloadStatus& value)
{
    buffer.storeInt(static_cast<int32_t>(value.m_DownloadStatus));
    buffer.storeInt(value.m_ModulesStarted);
    buffer.storeInt(value.m_ModulesTotal);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, ZURUTriggerReturnDownloadStatus& value)
{
    value.m_DownloadStatus = static_cast<uint32_t>(buffer.getInt());
    // The 16-bit counts travel as full ints. Going back, the low 16 bits are kept, so 65537 would
    // read as 1.
    value.m_ModulesStarted = static_cast<uint16_t>(buffer.getInt());
    value.m_ModulesTotal = static_cast<uint16_t>(buffer.getInt());
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const SoftwareModulesStatus& value)
{
    buffer.storeInt(static_cast<int32_t>(value.m_Status));
    // Both arrays go out at full size with no length, unused bytes included, so the payload has
    // the same size for every text.
    buffer.storeBlob(value.m_Info, SoftwareModulesStatus::INFO_SIZE);
    buffer.storeBlob(value.m_Text, SoftwareModulesStatus::TEXT_SIZE);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, SoftwareModulesStatus& value)
{
    value.m_Status = static_cast<uint32_t>(buffer.getInt());
    buffer.getBlob(value.m_Info, SoftwareModulesStatus::INFO_SIZE);
    buffer.getBlob(value.m_Text, SoftwareModulesStatus::TEXT_SIZE);
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const T_ZuruEepromDataRequestResponse& value)
{
    buffer.storeInt(value.m_Address);
    buffer.storeInt(value.m_Length);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, T_ZuruEepromDataRequestResponse& value)
{
    value.m_Address = static_cast<uint16_t>(buffer.getInt());
    value.m_Length = static_cast<uint16_t>(buffer.getInt());
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const T_ZuruAbtEepromData& value)
{
    // The byte count follows the address as an int; empty data is sent as count 0 with nothing
    // after it.
    buffer.storeInt(value.m_Address);
    buffer.storeInt(static_cast<int32_t>(value.m_Data.size()));
    for (uint8_t byte : value.m_Data)
    {
        buffer.storeChar(static_cast<char>(byte));
    }
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, T_ZuruAbtEepromData& value)
{
    value.m_Address = static_cast<uint16_t>(buffer.getInt());
    const int32_t count = buffer.getInt();
    // Must stay ahead of the assign, which sizes the vector from this count. The 1 is the least
    // number of bytes an element takes.
    checkElementCount(buffer, count, 1, "EEPROM data");
    value.m_Data.assign(static_cast<size_t>(count), 0);
    buffer.getBlob(value.m_Data.data(), static_cast<uint32_t>(count));
    return buffer;
}

void writeModuleList(RpcBuffer& buffer, const std::vector<FunctionModuleIdentification>& list)
{
    // The cap bounds the list at 2 + 54 * 75 = 4052 bytes. It also lets the high count char be a
    // constant 0; a cap above 255 would need that char computed.
    const uint32_t count =
        std::min<uint32_t>(static_cast<uint32_t>(list.size()), FunctionModuleIdentification::MAX_RECORDS);
    buffer.storeChar(0);
    buffer.storeChar(static_cast<char>(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        buffer << list[i];
    }
}

void readModuleList(RpcBuffer& buffer, std::vector<FunctionModuleIdentification>& list)
{
    // Both chars pass through uint8_t so that values from 128 up do not turn negative before the
    // sum. Chars 1 and 2 give 258: the reader is not bound to the writer's 54, but to the bytes
    // that are there.
    const uint32_t high = static_cast<uint8_t>(buffer.getChar());
    const uint32_t low = static_cast<uint8_t>(buffer.getChar());
    const int32_t count = static_cast<int32_t>(high * 256 + low);
    checkElementCount(buffer, count, FunctionModuleIdentification::WIRE_SIZE, "module list");
    // Replaces whatever the list held before; the loop then fills the fresh records in wire order.
    list.assign(static_cast<size_t>(count), FunctionModuleIdentification());
    for (FunctionModuleIdentification& record : list)
    {
        buffer >> record;
    }
}

} // namespace orv::carcom::diagnosis::interfaces::zuru::structs

namespace orv::carcom::diagnosis::interfaces::routines::structs
{

// Blanks first, then the name over them: "AB" becomes two letters and 19 blanks. Unlike setName,
// no byte is kept for a NUL, so a field made here must be read by its size, not as a C string.
T_RoutineControl_ZURU_Start T_RoutineControl_ZURU_Start::withName(const std::string& name)
{
    T_RoutineControl_ZURU_Start start;
    std::memset(start.m_ReleaseName, ' ', NAME_SIZE);
    std::memcpy(start.m_ReleaseName, name.data(), std::min<size_t>(name.size(), NAME_SIZE));
    return start;
}

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const T_RoutineControl_ZURU_Start& value)
{
    buffer.storeBlob(value.m_ReleaseName, T_RoutineControl_ZURU_Start::NAME_SIZE);
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer,
                                        T_RoutineControl_ZURU_Start& value)
{
    buffer.getBlob(value.m_ReleaseName, T_RoutineControl_ZURU_Start::NAME_SIZE);
    return buffer;
}

} // namespace orv::carcom::diagnosis::interfaces::routines::structs
