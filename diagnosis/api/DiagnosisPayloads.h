#ifndef KARVEX_DIAGNOSIS_API_DIAGNOSISPAYLOADS_H
#define KARVEX_DIAGNOSIS_API_DIAGNOSISPAYLOADS_H

// The payloads of the diagnosis events of the software download, with their wire codings.
// The service, the stand-in tester and the tests all read and write them through these.
// Every reader takes what another process sent: it throws InvalidArgumentException for a
// payload that ends early or announces more than its bytes hold, before it allocates.

#include "bus/event/FieldCoding.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::carcom::diagnosis::interfaces::zuru::structs
{

using orv::common::ipc::RpcBuffer;

/// One module of one device in the device-list answer.
struct FunctionModuleIdentification
{
    static constexpr uint32_t NAME_SIZE = 33; // 32 characters and the terminating NUL
    /// What one record takes on the wire.
    static constexpr uint32_t WIRE_SIZE = 2 * NAME_SIZE + 1 + 4 + 4;
    /// The most records one answer carries.
    static constexpr uint32_t MAX_RECORDS = 54;

    char m_DeviceName[NAME_SIZE] = {};
    char m_ModuleName[NAME_SIZE] = {};
    uint8_t m_HardwareIndex = 0;
    uint32_t m_BootloaderVersion = 0;
    uint32_t m_ApplicationVersion = 0;

    /// Cuts the text to 32 characters; the rest of the field is NUL.
    static void setName(char (&field)[NAME_SIZE], const std::string& text);
    /// The text up to the first NUL, never past the field.
    static std::string getName(const char (&field)[NAME_SIZE]);
};

/// The medium-status answer; each field 0 or 1.
struct UpdateStatusMedium
{
    uint32_t m_FirstStatus = 0;
    uint32_t m_SecondStatus = 0;
    uint32_t m_ThirdStatus = 0;
};

/// The download-status answer.
struct ZURUTriggerReturnDownloadStatus
{
    /// m_DownloadStatus: where the service's download state tells the tester it stands.
    enum Status : uint32_t
    {
        IDLE = 0,               ///< no update (download state 0 or 2)
        RUNNING = 1,            ///< the plan runs; the counts say how far
        SUCCEEDED = 2,          ///< the update finished with success
        BACK_DOCUMENTATION = 3, ///< the back documentation is shown
        FAILED = 4              ///< the update finished with a failure, or continuing it failed
    };
    /// What a status means ("finished with success", ...), for logs and the tester; empty for
    /// a value the service does not send.
    static std::string meaningOf(uint32_t status);

    uint32_t m_DownloadStatus = 0;
    uint16_t m_ModulesStarted = 0;
    uint16_t m_ModulesTotal = 0;
};

/// The software-update start, incompatible-software and device-change notifications.
struct SoftwareModulesStatus
{
    static constexpr uint32_t INFO_SIZE = 3;
    static constexpr uint32_t TEXT_SIZE = 6;

    uint32_t m_Status = 0;
    uint8_t m_Info[INFO_SIZE] = {};
    /// NUL-padded, not terminated when all six characters are used.
    char m_Text[TEXT_SIZE] = {};

    /// The text up to the first NUL.
    std::string getText() const;
};

/// The answer to an EEPROM write (address, bytes written; 0 failed), and the EEPROM read
/// request (address, bytes asked for).
struct T_ZuruEepromDataRequestResponse
{
    uint16_t m_Address = 0;
    uint16_t m_Length = 0;
};

/// The answer to an EEPROM read (address, bytes read; none: failed), and the EEPROM write
/// request (address, bytes to write).
struct T_ZuruAbtEepromData
{
    uint16_t m_Address = 0;
    std::vector<uint8_t> m_Data;
};

RpcBuffer& operator<<(RpcBuffer& buffer, const FunctionModuleIdentification& value);
RpcBuffer& operator>>(RpcBuffer& buffer, FunctionModuleIdentification& value);
RpcBuffer& operator<<(RpcBuffer& buffer, const UpdateStatusMedium& value);
RpcBuffer& operator>>(RpcBuffer& buffer, UpdateStatusMedium& value);
RpcBuffer& operator<<(RpcBuffer& buffer, const ZURUTriggerReturnDownloadStatus& value);
RpcBuffer& operator>>(RpcBuffer& buffer, ZURUTriggerReturnDownloadStatus& value);
RpcBuffer& operator<<(RpcBuffer& buffer, const SoftwareModulesStatus& value);
RpcBuffer& operator>>(RpcBuffer& buffer, SoftwareModulesStatus& value);
RpcBuffer& operator<<(RpcBuffer& buffer, const T_ZuruEepromDataRequestResponse& value);
RpcBuffer& operator>>(RpcBuffer& buffer, T_ZuruEepromDataRequestResponse& value);
RpcBuffer& operator<<(RpcBuffer& buffer, const T_ZuruAbtEepromData& value);
RpcBuffer& operator>>(RpcBuffer& buffer, T_ZuruAbtEepromData& value);

/// The device list: char 0 and char N (N the count, at most 54; later records are dropped),
/// then the records. The reader takes the two chars as a count hi * 256 + lo.
void writeModuleList(RpcBuffer& buffer, const std::vector<FunctionModuleIdentification>& list);
void readModuleList(RpcBuffer& buffer, std::vector<FunctionModuleIdentification>& list);

} // namespace orv::carcom::diagnosis::interfaces::zuru::structs

namespace orv::carcom::diagnosis::interfaces::routines::enums
{

/// The result of a routine.
enum T_RoutineStopReasons : int32_t
{
    ROUTINE_DONE = 0,
    ROUTINE_REFUSED = 3,
    ROUTINE_RUNNING = 5
};

/// The source medium the tester chooses; other values keep the earlier choice.
enum T_RoutineControl_ZURU_Quellenwahl : int32_t
{
    SOURCE_INTERNAL_DRIVE = 0,
    SOURCE_SD_1 = 1,
    SOURCE_SD_2 = 2,
    SOURCE_USB = 3,
    SOURCE_NETWORK = 255
};

} // namespace orv::carcom::diagnosis::interfaces::routines::enums

namespace orv::carcom::diagnosis::interfaces::routines::structs
{

/// The routine that starts a software download.
struct T_RoutineControl_ZURU_Start
{
    static constexpr uint32_t NAME_SIZE = 21;
    /// All 21 bytes are the name, trailing NUL bytes included.
    char m_ReleaseName[NAME_SIZE] = {};

    /// The name padded with blanks to 21 bytes, as the tester sends it; cut when longer.
    static T_RoutineControl_ZURU_Start withName(const std::string& name);
};

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const T_RoutineControl_ZURU_Start& value);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer,
                                        T_RoutineControl_ZURU_Start& value);

} // namespace orv::carcom::diagnosis::interfaces::routines::structs

namespace orv::communication::event
{

/// The device list has a count of its own form (two chars), not the vector's int.
template <>
struct FieldCoding<
    std::vector<orv::carcom::diagnosis::interfaces::zuru::structs::FunctionModuleIdentification>>
{
    using List = std::vector<orv::carcom::diagnosis::interfaces::zuru::structs::FunctionModuleIdentification>;
    static constexpr uint32_t MIN_BYTES = 2;
    static void write(orv::common::ipc::RpcBuffer& buffer, const List& value)
    {
        orv::carcom::diagnosis::interfaces::zuru::structs::writeModuleList(buffer, value);
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, List& value)
    {
        orv::carcom::diagnosis::interfaces::zuru::structs::readModuleList(buffer, value);
    }
};

} // namespace orv::communication::event

#endif
