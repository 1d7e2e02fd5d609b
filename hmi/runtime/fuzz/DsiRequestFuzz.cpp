// Feeds random request frames to the request receivers of the four provided HMI interfaces,
// each with recording providers on instances 0 and 1 (those of instance 1 refuse every
// request), and hands what they decode to the receivers as the dispatch thread does.
// Nothing may crash, read outside the frame or allocate what the frame cannot hold; an
// unreadable request is answered, never thrown to the caller.
//
// Input: [selector][instance][payload]. Selector bits 0-1 pick the interface; with bit 2 set
// the interface's own hash goes in front of the payload, else the payload brings its own.
#include "hmi/runtime/base/NotSupportedException.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoProxy.h"
#include "hmi/runtime/swdllogging/DSIZuruLoggingProxy.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressProxy.h"
#include "hmi/runtime/swdlselection/DSIZuruSelectionProxy.h"
#include "hmi/runtime/testsupport/RecordingProviders.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/LoggingManager.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using namespace orv::velmora::hmi::dsi;
using namespace orv::velmora::hmi::dsi::testsupport;

namespace
{
template <class Provider> struct Pair
{
    explicit Pair(CallLog& log) : m_Accepting(log, "", 0), m_Refusing(log, "", 1)
    {
        m_Refusing.setAction([](const std::string&) { throw base::NotSupportedException(); });
        m_Accepting.registerAtProxy();
        m_Refusing.registerAtProxy();
    }
    Provider m_Accepting;
    Provider m_Refusing;
};

struct Receivers
{
    Receivers() : m_Selection(m_Log), m_Progress(m_Log), m_DeviceInfo(m_Log), m_Logging(m_Log) {}
    CallLog m_Log;
    Pair<RecordingZuruSelection> m_Selection;
    Pair<RecordingZuruProgress> m_Progress;
    Pair<RecordingZuruDeviceInfo> m_DeviceInfo;
    Pair<RecordingZuruLogging> m_Logging;
};

Receivers& receivers()
{
    static Receivers* s_pReceivers = []
    {
        // Quiet: the receivers log every request they see.
        orv::common::logging::LoggingManager::get().init(std::map<std::string, std::string>{{"*", "off"}});
        return new Receivers;
    }();
    return *s_pReceivers;
}

template <class Proxy> void feed(Proxy* pProxy, const orv::common::ipc::RpcBuffer& frame)
{
    orv::common::ipc::RpcBuffer input;
    input.init(static_cast<const void*>(frame.getData()), frame.getSize());
    orv::communication::event::OrvEventPtr event = pProxy->deserialize(input);
    if (event)
    {
        pProxy->receiveEvent(event);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Receivers& all = receivers();
    if (size < 2)
    {
        return 0;
    }
    static const uint32_t BASES[] = {0x0204D000, 0x0204C000, 0x0204A000, 0x0204B000};
    static const uint32_t HASHES[] = {0xA63FF7F3, 0x57F18C24, 0x57F18C24, 0x57F18C20};
    const unsigned which = data[0] & 3;
    orv::common::ipc::RpcBuffer frame;
    frame.storeInt(static_cast<int32_t>(BASES[which] | data[1]));
    if ((data[0] & 4) != 0)
    {
        frame.storeInt(static_cast<int32_t>(HASHES[which]));
    }
    frame.storeBlob(data + 2, static_cast<uint32_t>(size - 2));
    switch (which)
    {
    case 0:
        feed(swdlselection::DSIZuruSelectionProxy::getInstance(), frame);
        break;
    case 1:
        feed(swdlprogress::DSIZuruProgressProxy::getInstance(), frame);
        break;
    case 2:
        feed(swdldeviceinfo::DSIZuruDeviceInfoProxy::getInstance(), frame);
        break;
    default:
        feed(swdllogging::DSIZuruLoggingProxy::getInstance(), frame);
        break;
    }
    all.m_Log.clear();
    return 0;
}
