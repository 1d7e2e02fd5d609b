#ifndef ORV_VELMORA_PERSISTENCE_CLIENT_GEMEVENTS_H
#define ORV_VELMORA_PERSISTENCE_CLIENT_GEMEVENTS_H

#include "bus/event/OrvTemplateEvent.h"
#include "bus/persistence/client/GEMEventStore.h"
#include "bus/persistence/common/RawBuffer.h"

#include <cstdint>
#include <string>

namespace orv::velmora::persistence::client
{

/// The engineering-menu events: requests on a block of ids from a service's base id,
/// answers on two fixed ids whatever the base.
struct GEMEvents
{
    static constexpr uint32_t READ_OFFSET = 3;
    static constexpr uint32_t WRITE_OFFSET = 4;
    static constexpr uint32_t READ_ANSWER = 0x07010006;
    static constexpr uint32_t WRITE_ANSWER = 0x07010007;
    /// The id that wakes the client's thread to end; never a request.
    static constexpr uint32_t STOP = 0xFFFFFFFF;
    /// Base id of the download service's block.
    static constexpr uint32_t SWDOWNLOAD_BASE = 0x07010140;

    /// namespace, key
    using ReadRequest = orv::communication::event::OrvTemplateEvent2<unsigned int, unsigned int>;
    /// namespace, key, value bytes to the end of the event
    using WriteRequest = GEMEventStore<unsigned int, unsigned int>;
    /// namespace, key, status, value
    using ReadAnswer =
        orv::communication::event::OrvTemplateEvent4<unsigned int, unsigned int, int, common::RawBuffer>;
    /// namespace, key, status
    using WriteAnswer = orv::communication::event::OrvTemplateEvent3<unsigned int, unsigned int, int>;

    /// "GEMClient_" and the low 16 bits of the base id in lower-case hexadecimal.
    static std::string threadName(uint32_t baseId);
};

} // namespace orv::velmora::persistence::client

#endif
