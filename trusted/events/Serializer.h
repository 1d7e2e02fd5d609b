#ifndef KARVEX_TRUSTED_EVENTS_SERIALIZER_H
#define KARVEX_TRUSTED_EVENTS_SERIALIZER_H

#include "bus/IEventSerializer.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::trustedservices::events
{

/// Builds the trusted-services event of a received inner event; requests and responses alike.
class Serializer : public orv::communication::IEventSerializer
{
public:
    /// Every id of the family, requests and responses; a client registers the odd ones.
    static const std::vector<uint32_t> SUPPORTED_EVENTS;

    /// Consumes the id; empty for an id outside the family. A malformed field list throws
    /// InvalidArgumentException (the buffer's bounds check).
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    virtual ~Serializer() = default;

    /// A default-constructed event of the id, empty outside the family.
    static orv::communication::event::OrvEventPtr create(uint32_t eventId);
};

} // namespace orv::velmora::system::trustedservices::events

#endif
