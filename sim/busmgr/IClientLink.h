#ifndef ORV_SIM_BUSMGR_ICLIENTLINK_H
#define ORV_SIM_BUSMGR_ICLIENTLINK_H

#include <cstdint>
#include <vector>

namespace orv::sim::busmgr
{

/// The manager's way to one client: hands it a frame (the payload of one event).
class IClientLink
{
public:
    virtual ~IClientLink() = default;
    /// Queues the frame for the client; false when the client is gone for good.
    virtual bool deliver(const std::vector<char>& frame) = 0;
};

} // namespace orv::sim::busmgr

#endif
