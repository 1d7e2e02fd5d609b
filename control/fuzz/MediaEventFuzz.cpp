// Feeds random frames to the media-event reader and hands what it makes to the observers,
// the medium list among them. Nothing may crash or read outside the frame; a frame that does
// not hold its event throws InvalidArgumentException.
//
// Input: [selector][payload]; the selector picks the announcement id put in front of the
// payload (or, past the five, takes the id from the payload itself).
#include "bus/OrvEventSerializer.h"
#include "bus/media/VolumeManagementEvent.h"
#include "control/MediaEventHandler.h"
#include "control/MediaList.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/LoggingManager.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using namespace orv::velmora::system::swdownload;

namespace
{
// Never started: the frames are handled on the fuzzer's thread through processEvent.
struct Receiver
{
    Receiver()
        : m_Worker("zuru.dsiDiagnosisMedia"), m_Handler(m_Worker, &m_Serializer, nullptr),
          m_List(m_Handler, nullptr)
    {
    }

    orv::communication::OrvEventSerializer m_Serializer;
    utils::ZuruWorker m_Worker;
    media::MediaEventHandler m_Handler;
    media::MediaList m_List;
};

Receiver& receiver()
{
    static Receiver* s_pReceiver = []
    {
        orv::common::logging::LoggingManager::get().init(std::map<std::string, std::string>{{"*", "off"}});
        return new Receiver;
    }();
    return *s_pReceiver;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Receiver& all = receiver();
    if (size < 1)
    {
        return 0;
    }
    orv::common::ipc::RpcBuffer frame;
    if (data[0] < media::MediaEvents::RECEIVED_COUNT)
    {
        frame.storeInt(static_cast<int32_t>(media::MediaEvents::RECEIVED[data[0]]));
    }
    frame.storeBlob(data + 1, static_cast<uint32_t>(size - 1));
    orv::common::ipc::RpcBuffer input;
    input.init(static_cast<const void*>(frame.getData()), frame.getSize());
    try
    {
        orv::communication::event::OrvEventPtr made = all.m_Serializer.deserialize(input);
        all.m_Handler.processEvent(
            orv::common::types::SmartPtr<orv::communication::event::OrvEvent>(made.release()));
    }
    catch (const orv::common::errors::InvalidArgumentException&)
    {
    }
    return 0;
}
