// Feeds random frames of three clients to the stand-in manager's routing core: names,
// subscriptions, watchdog reports and ordinary events, some clients' links failing. Nothing
// may crash or read outside a frame, and afterwards the manager must still route: a fresh
// subscription of a live client gets its event.
//
// Input: frames of [length, 2 bytes][selector][length bytes]. The selector's low two bits
// pick the client (3: its link fails from now on), the rest the event id put in front of
// the bytes (or none: the id is taken from the bytes themselves).
#include "bus/AdminEvents.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/LoggingManager.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/IClientLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace orv::communication;
using namespace orv::sim::busmgr;

namespace
{
const uint32_t SENTINEL = 0x08400009;
const uint32_t IDS[] = {AdminEvent::SUBSCRIBE,
                        AdminEvent::UNSUBSCRIBE,
                        AdminEvent::CLIENT_NAME,
                        AdminEvent::WATCHDOG_REPORT,
                        AdminEvent::PING_REPLY,
                        AdminEvent::ADMIN_REQUEST_1,
                        AdminEvent::PING,
                        0x08400001,
                        SENTINEL};

class Link : public IClientLink
{
public:
    bool deliver(const std::vector<char>& frame) override
    {
        m_Last = frame;
        return m_Alive;
    }
    std::vector<char> m_Last;
    bool m_Alive = true;
};

std::vector<char> frameOf(const event::OrvEvent& event)
{
    orv::common::ipc::RpcBuffer buffer;
    OrvEventSerializer().serialize(buffer, event);
    return std::vector<char>(buffer.getData(), buffer.getData() + buffer.getSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_Quiet = []
    {
        // Level 6 only: the dropped frames would flood the log otherwise.
        orv::common::logging::LoggingManager::get().init(std::map<std::string, std::string>{{"*", "6"}});
        return true;
    }();
    (void)s_Quiet;

    BusManager manager;
    std::shared_ptr<Link> links[3];
    uint64_t clients[3];
    for (int i = 0; i < 3; ++i)
    {
        links[i] = std::make_shared<Link>();
        clients[i] = manager.addClient(links[i], "fuzz");
    }
    size_t pos = 0;
    while (pos + 3 <= size)
    {
        const size_t length = std::min<size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 3);
        const uint8_t selector = data[pos + 2];
        const uint8_t* pBytes = data + pos + 3;
        pos += 3 + length;
        const int client = (selector & 3) == 3 ? 2 : selector & 3;
        if ((selector & 3) == 3)
        {
            links[2]->m_Alive = false;
        }
        std::vector<char> frame;
        const size_t id = selector >> 2;
        if (id < sizeof IDS / sizeof IDS[0])
        {
            const char* pId = reinterpret_cast<const char*>(&IDS[id]);
            frame.assign(pId, pId + 4);
        }
        frame.insert(frame.end(), pBytes, pBytes + length);
        manager.handleFrame(clients[client], frame.data(), static_cast<uint32_t>(frame.size()));
    }
    manager.pingAll();

    // Client 0's link never fails, so it is still there and its subscription works.
    std::vector<char> subscribe = frameOf(SubscriptionEvent(AdminEvent::SUBSCRIBE, "foo", {SENTINEL}));
    manager.handleFrame(clients[0], subscribe.data(), static_cast<uint32_t>(subscribe.size()));
    std::vector<char> sentinel = frameOf(event::OrvTemplateEvent1<int>(SENTINEL, 42));
    manager.handleFrame(clients[1], sentinel.data(), static_cast<uint32_t>(sentinel.size()));
    if (links[0]->m_Last != sentinel)
    {
        __builtin_trap(); // the manager stopped routing
    }
    return 0;
}
