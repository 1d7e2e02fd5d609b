#ifndef ORV_VELMORA_HMI_DSI_TESTSUPPORT_FAKEHMIBUS_H
#define ORV_VELMORA_HMI_DSI_TESTSUPPORT_FAKEHMIBUS_H

#include "bus/event/OrvEvent.h"

#include <cstdint>
#include <vector>

namespace orv::communication
{
class IComReceive;
class IEventSerializer;
namespace testsupport
{
class FakeConnection;
}
} // namespace orv::communication

namespace orv::velmora::hmi::dsi::testsupport
{

using Bytes = std::vector<unsigned char>;

/**
 * The process-wide bus client connected to no manager: what the runtime sends is recorded,
 * and a test hands request frames to a proxy itself. Connected on first use, for the rest
 * of the test program.
 */
class FakeHmiBus
{
public:
    static FakeHmiBus& get();

    /// Frames sent since the last clear (event id, then the fields), without the client's
    /// own subscription frames.
    std::vector<Bytes> getSent() const;
    void clearSent();

    /// Decodes the frame with the receiver's serializer side and, when an event comes out,
    /// hands it to the receiver, as the client's dispatch thread does; false when no event.
    static bool deliver(orv::communication::IEventSerializer& serializer,
                        orv::communication::IComReceive& receiver, const Bytes& frame);
    /// The frame through the client's receive path: routed by its event id to the
    /// subscribed receivers on the dispatch thread.
    void receive(const Bytes& frame);

private:
    FakeHmiBus();
    orv::communication::testsupport::FakeConnection* m_pConnection;
};

} // namespace orv::velmora::hmi::dsi::testsupport

#endif
