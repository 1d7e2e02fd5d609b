// Feeds random frames to the bus client's receive path: routing, administration events,
// the queue's deserialisation and its receivers (one of which throws). Nothing may crash,
// read outside a frame or silence the queue: after each input a last frame must still
// reach its receiver.
//
// Input: frames of [length, 2 bytes][selector][length bytes]; the selector picks the event
// id put in front of the bytes (or takes the id from the bytes themselves).
#include "bus/AdminEvents.h"
#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/LoggingManager.h"
#include "platform/common/types/utf8/Utf8String.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orv::communication;
using orv::common::types::SmartPtr;
using Bytes = std::vector<unsigned char>;

namespace
{
const uint32_t TEXTS = 0x08300001;
const uint32_t NUMBERS = 0x08300002;
const uint32_t INTS = 0x08300003;
const uint32_t SENTINEL = 0x08300004;
// Indexed by the selector, so 0 to 6 choose an entry and larger values leave the id to the
// payload. 0x08300005 is an id that Receiver does not build and Bus does not subscribe to.
const uint32_t IDS[] = {TEXTS, NUMBERS, INTS, SENTINEL, 0x08300005, AdminEvent::PING, AdminEvent::SUBSCRIBE};

using TextEvent = event::OrvTemplateEvent4<std::string, std::vector<unsigned int>, SmartPtr<Bytes>,
                                           orv::common::types::utf8::Utf8String>;
using NumberEvent = event::OrvTemplateEvent3<double, long long, std::vector<std::vector<std::string>>>;
using IntEvent = event::OrvTemplateEvent2<int, int>;

// Plays both roles: it builds events from frames and receives them. Only m_Thrower is registered
// as the deserializer, while both instances subscribe.
class Receiver : public IComReceive, public IEventSerializer
{
public:
    event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        // The id leads the frame and must be taken off before the fields are read. An id without a
        // matching type yields an empty pointer.
        const uint32_t id = static_cast<uint32_t>(buffer.getInt());
        event::OrvEventPtr event;
        if (id == TEXTS)
        {
            event.reset(new TextEvent(id));
        }
        else if (id == NUMBERS)
        {
            event.reset(new NumberEvent(id));
        }
        else if (id == INTS || id == SENTINEL)
        {
            event.reset(new IntEvent(id));
        }
        else
        {
            return event;
        }
        buffer >> *event;
        return event;
    }
    void receiveEvent(event::OrvEventPtr& event) override
    {
        if (event->getEventId() == SENTINEL)
        {
            // Storing the number under the mutex keeps the waiting thread from missing the
            // notification between its check and its sleep.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Sentinel = static_cast<IntEvent&>(*event).getData1();
            m_Changed.notify_all();
            return;
        }
        // Compared with 0 rather than 1 because the remainder of a negative odd number is
        // negative: -3 % 2 is -1.
        if (m_Throws && event->getEventId() == INTS && static_cast<IntEvent&>(*event).getData1() % 2 != 0)
        {
            throw std::runtime_error("odd number");
        }
    }
    bool m_Throws = false;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // Rounds count up from 1, so the initial -1 matches none of them.
    int m_Sentinel = -1;
};

// Member order matters: the client is declared after the serializer and the receivers it is given
// pointers to, so it is destroyed before them.
struct Bus
{
    Bus() : m_Client(&m_Serializer)
    {
        // Level 6 only: the dropped frames would flood the log otherwise.
        orv::common::logging::LoggingManager::get().init(std::map<std::string, std::string>{{"*", "6"}});
        m_Thrower.m_Throws = true;
        const std::vector<uint32_t> ids{TEXTS, NUMBERS, INTS, SENTINEL};
        m_Serializer.registerDeserializer(&m_Thrower, ids);
        auto connection = std::make_unique<testsupport::FakeConnection>(&m_Client);
        // The raw pointer is taken before the move, because afterwards the client owns the
        // connection.
        m_pConnection = connection.get();
        m_Client.connect("FUZZ", std::move(connection));
        m_Client.subscribe(&m_Thrower, ids);
        m_Client.subscribe(&m_Last, ids);
    }
    OrvEventSerializer m_Serializer;
    Receiver m_Thrower;
    Receiver m_Last;
    CommunicationClient m_Client;
    testsupport::FakeConnection* m_pConnection = nullptr;
    int m_Round = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One bus serves all inputs, so damage done by one input stays visible to the next.
    static Bus bus;
    size_t pos = 0;
    // A frame needs its full 3-byte header; one or two leftover bytes are ignored.
    while (pos + 3 <= size)
    {
        // The length is little-endian and cut to what is left. For the input 05 00 01 AA BB it
        // says 5, but 5 - 0 - 3 leaves 2, so the frame takes AA BB and the loop ends at position
        // 5.
        const size_t length = std::min<size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 3);
        const uint8_t selector = data[pos + 2];
        const uint8_t* pBytes = data + pos + 3;
        pos += 3 + length;
        std::vector<char> frame;
        if (selector < sizeof IDS / sizeof IDS[0])
        {
            const char* pId = reinterpret_cast<const char*>(&IDS[selector]);
            frame.assign(pId, pId + 4);
        }
        // With a selector past the table and a length of 0 the frame is empty, and it is still
        // handed to the client.
        frame.insert(frame.end(), pBytes, pBytes + length);
        bus.m_Client.receive(frame.data(), static_cast<uint32_t>(frame.size()));
    }

    // A new number for each input, so the value left by the previous round cannot end the wait.
    const int round = ++bus.m_Round;
    orv::common::ipc::RpcBuffer sentinel;
    bus.m_Serializer.serialize(sentinel, IntEvent(SENTINEL, round, 0));
    bus.m_Client.receive(sentinel.getData(), sentinel.getSize());
    std::unique_lock<std::mutex> lock(bus.m_Last.m_Mutex);
    // The predicate is checked before sleeping, so a sentinel delivered before this line is not
    // missed.
    if (!bus.m_Last.m_Changed.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return bus.m_Last.m_Sentinel == round; }))
    {
        __builtin_trap(); // the queue fell silent
    }
    bus.m_pConnection->clearSent();
    return 0;
}
