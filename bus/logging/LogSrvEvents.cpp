/*
 * Defines how log records and pieces of log text are written to and read from an RpcBuffer. The
 * fields carry no names or tags, so each reader must take them in exactly the order its writer
 * stored them.
 */
#include "bus/logging/LogSrvEvents.h"

#include "platform/common/ipc/RpcBuffer.h"

namespace orv::common::ipc
{

RpcBuffer& operator<<(RpcBuffer& buffer, const orv::common::logging::LogEvent& record)
{
    buffer.storeString(record.m_LoggerName);
    buffer.storeString(record.m_ThreadName);
    // The casts to int32_t keep the 32 bits and the reader casts them back: 3000000000 travels as
    // -1294967296 and arrives as 3000000000.
    buffer.storeInt(static_cast<int32_t>(record.m_Level));
    buffer.storeString(record.m_Message);
    buffer.storeInt(static_cast<int32_t>(record.m_Time.m_Seconds));
    buffer.storeInt(static_cast<int32_t>(record.m_Time.m_Micros));
    buffer.storeString(record.m_ProcessName);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, orv::common::logging::LogEvent& record)
{
    record.m_LoggerName = buffer.getString();
    record.m_ThreadName = buffer.getString();
    record.m_Level = static_cast<uint32_t>(buffer.getInt());
    record.m_Message = buffer.getString();
    record.m_Time.m_Seconds = static_cast<uint32_t>(buffer.getInt());
    record.m_Time.m_Micros = static_cast<uint32_t>(buffer.getInt());
    record.m_ProcessName = buffer.getString();
    return buffer;
}

} // namespace orv::common::ipc

namespace orv::velmora::logging::common
{

void LogTextEvent::serialize(orv::common::ipc::RpcBuffer& buffer) const
{
    buffer.storeString(m_Piece);
}

void LogTextEvent::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    m_Piece = buffer.getString();
}

// Copies the whole object, piece included, so that a holder of a base pointer gets an independent
// LogTextEvent.
std::unique_ptr<orv::communication::event::OrvEvent> LogTextEvent::clone() const
{
    return std::make_unique<LogTextEvent>(*this);
}

} // namespace orv::velmora::logging::common
