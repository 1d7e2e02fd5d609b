/*
 * Moves logger descriptions between a bus buffer and the inherited map, and writes them to an ini
 * file. serialize and deserialize must keep the same layout, a count and then name and description
 * pairs; the stream operators just forward to them and return the buffer for chaining.
 */
#include "bus/logging/RpcLogConfiguration.h"

#include "bus/event/FieldCoding.h"
#include "foundation/ini/IniFile.h"
#include "foundation/ini/IniSyntax.h"
#include "foundation/ini/IniWriter.h"
#include "platform/common/ipc/RpcBuffer.h"

namespace orv::velmora::logging::common
{

using orv::common::ipc::RpcBuffer;

void RpcLogConfiguration::serialize(RpcBuffer& buffer) const
{
    buffer.storeInt(static_cast<int32_t>(m_Descriptions.size()));
    for (const auto& [name, description] : m_Descriptions)
    {
        buffer.storeString(name);
        buffer.storeString(description);
    }
}

void RpcLogConfiguration::deserialize(RpcBuffer& buffer)
{
    // Cleared before the count is checked, so a refused count leaves no descriptions behind.
    m_Descriptions.clear();
    const int32_t count = buffer.getInt();
    // Two string lengths at least per pair: a lying count fails before anything is read.
    orv::communication::event::checkElementCount(buffer, count, 8, "logger descriptions");
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string name = buffer.getString();
        const std::string description = buffer.getString();
        setLoggerDescription(name, description);
    }
}

void RpcLogConfiguration::writeIniFile(const std::string& path) const
{
    orv::common::ini::IniFile file(path, true);
    // Whatever was loaded from an existing file is dropped, so its old keys do not survive next to
    // the current descriptions.
    file.clear();
    file.addSection(SECTION, "");
    for (const auto& [name, description] : m_Descriptions)
    {
        file.addKey(SECTION, name, description, "", "");
    }
    const orv::common::ini::IniSyntax syntax('#', "\r\n", '"', " \t", '=', '[', ']');
    orv::common::ini::IniWriter writer(path, syntax);
    file.write(writer);
}

RpcBuffer& operator<<(RpcBuffer& buffer, const RpcLogConfiguration& configuration)
{
    configuration.serialize(buffer);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, RpcLogConfiguration& configuration)
{
    configuration.deserialize(buffer);
    return buffer;
}

} // namespace orv::velmora::logging::common
