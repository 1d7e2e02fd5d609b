#ifndef ORV_VELMORA_LOGGING_COMMON_LOGSRVEVENTS_H
#define ORV_VELMORA_LOGGING_COMMON_LOGSRVEVENTS_H

#include "bus/event/OrvEvent.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/logging/LogEvent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::common::ipc
{
// A record travels as logger name, thread name, level, message, the two words of the time
// and the process name; the sequence number stays in the process.
RpcBuffer& operator<<(RpcBuffer& buffer, const orv::common::logging::LogEvent& record);
RpcBuffer& operator>>(RpcBuffer& buffer, orv::common::logging::LogEvent& record);
} // namespace orv::common::ipc

namespace orv::velmora::logging::common
{

// The events between the service and the log server.
namespace LogSrvEvents
{
constexpr uint32_t RECORD = 0x070A0065;
constexpr uint32_t TEXT = 0x070A0066;
constexpr uint32_t CONFIG_CHANGED = 0x070A0067;
constexpr uint32_t CONFIG = 0x070A0068;
constexpr uint32_t CONFIG_REQUEST = 0x070A0069;
} // namespace LogSrvEvents

using LogRecordEvent = orv::communication::event::OrvTemplateEvent1<orv::common::logging::LogEvent>;
// tLogSrvConfigChangedEvent: a text the service does not use, then the configuration file's path.
using LogSrvConfigChangedEvent = orv::communication::event::OrvTemplateEvent2<std::string, std::string>;

/**
 * One piece of formatted log text (event 0x070A0066). A framed piece holds binary header
 * bytes and the text may hold any byte, so the piece is written with its full length: a
 * zero byte inside it does not end it.
 */
class LogTextEvent : public orv::communication::event::OrvEvent
{
public:
    explicit LogTextEvent(const std::string& piece = std::string())
        : OrvEvent(LogSrvEvents::TEXT), m_Piece(piece)
    {
    }
    LogTextEvent(const LogTextEvent& other) = default;

    void serialize(orv::common::ipc::RpcBuffer& buffer) const override;
    void deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    std::unique_ptr<OrvEvent> clone() const override;

    const std::string& getData1() const { return m_Piece; }

private:
    std::string m_Piece;
};

} // namespace orv::velmora::logging::common

#endif
