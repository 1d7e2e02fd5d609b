#ifndef ORV_VELMORA_LOGGING_COMMON_RPCLOGCONFIGURATION_H
#define ORV_VELMORA_LOGGING_COMMON_RPCLOGCONFIGURATION_H

#include "platform/common/logging/LogManagerConfiguration.h"

#include <string>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::logging::common
{

/**
 * A logging configuration as it travels on the bus: the number of logger descriptions,
 * then each logger name and its description as strings, in ascending order of the names.
 * Nothing else of the configuration is carried.
 */
class RpcLogConfiguration : public orv::common::logging::LogManagerConfiguration
{
public:
    static constexpr const char* SECTION = "logging";

    void serialize(orv::common::ipc::RpcBuffer& buffer) const;
    /// Replaces the descriptions by those read; the count is checked against the bytes left.
    void deserialize(orv::common::ipc::RpcBuffer& buffer);

    /// Writes the descriptions as the section "logging" of an ini file (CR LF, " = ").
    /// An existing file at the path that is not valid ini throws before anything is written.
    void writeIniFile(const std::string& path) const;
};

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const RpcLogConfiguration& configuration);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer,
                                        RpcLogConfiguration& configuration);

} // namespace orv::velmora::logging::common

#endif
