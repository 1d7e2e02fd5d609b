#ifndef KARVEX_DEVICES_LOCAL_SDARSUPDATEEVENTS_H
#define KARVEX_DEVICES_LOCAL_SDARSUPDATEEVENTS_H

#include "bus/event/FieldCoding.h"
#include "bus/event/OrvEvent.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/types/utf8/Utf8String.h"

#include <cstdint>

namespace orv::radio::core::common::sdars::update
{

/// The tuner's own state as the radio service reports it; its values are not evaluated.
struct DeviceState
{
    enum e : uint8_t
    {
    };
};

/// The end of one firmware file's update: 0 is success, every other value a failure.
struct UpdateResult
{
    enum e : uint8_t
    {
        SUCCESS = 0
    };
};

} // namespace orv::radio::core::common::sdars::update

namespace orv::communication::event
{

/// The radio service's enumerations travel as one char each.
template <class T> struct SdarsCharCoding
{
    static constexpr uint32_t MIN_BYTES = 1;
    static void write(orv::common::ipc::RpcBuffer& buffer, const T& value)
    {
        buffer.storeChar(static_cast<char>(value));
    }
    static void read(orv::common::ipc::RpcBuffer& buffer, T& value)
    {
        value = static_cast<T>(static_cast<unsigned char>(buffer.getChar()));
    }
};

template <>
struct FieldCoding<orv::radio::core::common::sdars::update::DeviceState::e>
    : SdarsCharCoding<orv::radio::core::common::sdars::update::DeviceState::e>
{
};

template <>
struct FieldCoding<orv::radio::core::common::sdars::update::UpdateResult::e>
    : SdarsCharCoding<orv::radio::core::common::sdars::update::UpdateResult::e>
{
};

} // namespace orv::communication::event

namespace orv::velmora::system::swdownload::device
{

/**
 * The tuner update events between the service and the radio service, for the device and the
 * radio stand-in alike. Every event is its id followed by its one field, if any.
 */
struct SdarsUpdateEvents
{
    /// To the service: the tuner's state.
    static constexpr uint32_t ORVEVENT_SDARS_UPDATE_DEVICE_STATE = 0x040000F1;
    /// To the radio service, no field: asks for the tuner's firmware version.
    static constexpr uint32_t ORVEVENT_SDARS_UPDATE_GET_VERSION = 0x040000F2;
    /// To the service: the firmware version, (a << 16) | (b << 8) | c.
    static constexpr uint32_t ORVEVENT_SDARS_UPDATE_VERSION = 0x040000F3;
    /// To the radio service: NETWORK_PREFIX followed by the local path of one firmware file.
    static constexpr uint32_t ORVEVENT_SDARS_UPDATE_START = 0x040000F4;
    /// To the service: the running file's progress in percent.
    static constexpr uint32_t ORVEVENT_SDARS_UPDATE_PROGRESS = 0x040000F5;
    /// To the service: the running file's result.
    static constexpr uint32_t ORVEVENT_SDARS_UPDATE_RESULT = 0x040000F6;

    /// Where the radio service sees this unit's file system.
    static constexpr const char* NETWORK_PREFIX = "/net/imx6";
};

using SdarsDeviceStateEvent =
    orv::communication::event::OrvTemplateEvent1<orv::radio::core::common::sdars::update::DeviceState::e>;
using SdarsVersionEvent = orv::communication::event::OrvTemplateEvent1<unsigned int>;
using SdarsStartEvent = orv::communication::event::OrvTemplateEvent1<orv::common::types::utf8::Utf8String>;
using SdarsProgressEvent = orv::communication::event::OrvTemplateEvent1<unsigned short>;
using SdarsResultEvent =
    orv::communication::event::OrvTemplateEvent1<orv::radio::core::common::sdars::update::UpdateResult::e>;

} // namespace orv::velmora::system::swdownload::device

#endif
