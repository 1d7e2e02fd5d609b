/*
 * Checks which factory the serializer uses when several are registered for one event id: the
 * latest registration wins, and once the winner is removed the remaining factory with the lowest
 * address takes over. tagOf() makes the choice visible by writing an event, rewinding the buffer
 * and reading back the tag of the factory that built the result. Empty registrations and a
 * throwing factory are covered as well.
 */
#include "bus/OrvEventSerializer.h"

#include "bus/IEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace orv::communication;
using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;

namespace
{
const uint32_t ID = 0x08100005;

// A factory that tags the events it builds with its own number.
class TaggingFactory : public IEventSerializer
{
public:
    event::OrvEventPtr deserialize(RpcBuffer& buffer) override
    {
        // The factory receives the buffer still positioned at the event id and has to consume it
        // itself.
        const uint32_t id = static_cast<uint32_t>(buffer.getInt());
        if (m_Throw)
        {
            throw std::runtime_error("factory failed");
        }
        return event::OrvEventPtr(new event::OrvTemplateEvent1<int>(id, m_Tag));
    }
    int m_Tag = 0;
    bool m_Throw = false;
};

int tagOf(OrvEventSerializer& serializer)
{
    RpcBuffer buffer;
    serializer.serialize(buffer, event::OrvEvent(ID));
    // Writing leaves the position behind the data, so reading has to start again at 0.
    buffer.setPos(0);
    event::OrvEventPtr event = serializer.deserialize(buffer);
    if (!event)
    {
        // Stands for "no factory found"; tags must therefore not be negative.
        return -1;
    }
    return static_cast<event::OrvTemplateEvent1<int>&>(*event).getData1();
}
} // namespace

TEST(OrvEventSerializerTest, LaterRegistrationTakesOverAndLowestAddressFallsBack)
{
    LogCapture capture;
    OrvEventSerializer serializer;
    // Array elements lie at ascending addresses, so the lowest index is also the lowest address.
    TaggingFactory factories[3]; // ascending addresses
    for (int i = 0; i < 3; ++i)
    {
        factories[i].m_Tag = i;
    }
    EXPECT_EQ(-1, tagOf(serializer));
    EXPECT_TRUE(capture->contains("No deserializer found for event 0x8100005"));

    serializer.registerDeserializer(&factories[2], std::vector<uint32_t>{ID});
    EXPECT_FALSE(capture->contains("Serializer already registered"));
    serializer.registerDeserializer(&factories[0], std::vector<uint32_t>{ID});
    serializer.registerDeserializer(&factories[1], std::vector<uint32_t>{ID});
    EXPECT_EQ(1, tagOf(serializer));
    int already = 0;
    for (const auto& event : capture->getEvents())
    {
        if (event.m_Message == "Serializer already registered for event 0x8100005")
        {
            EXPECT_EQ(5u, event.m_Level);
            ++already;
        }
    }
    // The first registration is silent; the second and third each find the id taken and log one
    // line.
    EXPECT_EQ(2, already);

    serializer.unregisterDeserializer(&factories[1]);
    EXPECT_EQ(0, tagOf(serializer)); // the lowest address, not the one registered before
    serializer.unregisterDeserializer(&factories[0]);
    EXPECT_EQ(2, tagOf(serializer));
    serializer.unregisterDeserializer(&factories[2]);
    EXPECT_EQ(-1, tagOf(serializer));
    serializer.unregisterDeserializer(&factories[2]); // unknown by now: nothing happens
}

TEST(OrvEventSerializerTest, EmptyRegistrationChangesNothing)
{
    OrvEventSerializer serializer;
    TaggingFactory factory;
    serializer.registerDeserializer(&factory, std::vector<uint32_t>());
    serializer.registerDeserializer(&factory, nullptr, 0);
    EXPECT_EQ(-1, tagOf(serializer));
}

TEST(OrvEventSerializerTest, FactoryExceptionPassesAndReleasesTheRegistry)
{
    OrvEventSerializer serializer;
    TaggingFactory factory;
    factory.m_Tag = 7;
    factory.m_Throw = true;
    serializer.registerDeserializer(&factory, std::vector<uint32_t>{ID});
    EXPECT_THROW(tagOf(serializer), std::runtime_error);
    factory.m_Throw = false;
    // The same serializer must still find the factory after the exception, so the failed call may
    // leave nothing locked or removed.
    EXPECT_EQ(7, tagOf(serializer));
}
