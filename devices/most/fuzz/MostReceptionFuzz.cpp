// Feeds random bytes to the decoding of received MOST messages, the manager's (device
// messages, handed to a handler that reads every field) and a device's (manager messages).
// Nothing may crash or read outside the bytes; bytes that do not hold their message throw
// InvalidArgumentException.
//
// Input: [selector][payload]; the selector picks the message id the payload arrived under.
#include "devices/most/MostEventFactory.h"
#include "devices/most/MostEventWrapper.h"
#include "devices/most/MostReceiveContext.h"
#include "devices/most/api/MostManagerMessage.h"
#include "devices/most/api/MostMessageDump.h"
#include "devices/most/testsupport/RecordingMostEventHandler.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/logging/LoggingManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using namespace orv::velmora::system::swdownload::device::most;

namespace
{
const uint32_t IDS[] = {10497, 10499, 10501, 10503, 10505, 10507, 10509, 10511, 10513,     10515,
                        10517, 10519, 10521, 10523, 10525, 10527, 10530, 10532, 0x08100005};
// Read by a device: every id the manager sends, and one it does not.
const uint32_t MANAGER_IDS[] = {10498, 10500, 10502, 10504, 10506, 10508, 10510, 10512, 10514,
                                10516, 10518, 10520, 10524, 10526, 10528, 10531, 10533, 10529};

struct Reception
{
    Reception()
    {
        // Quiet: every message is logged at trace level.
        orv::common::logging::LoggingManager::get().init(std::map<std::string, std::string>{{"*", "off"}});
    }
    MostReceiveContext m_Context;
};

Reception& reception()
{
    static Reception* s_pReception = new Reception;
    return *s_pReception;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reception& all = reception();
    if (size < 1 || size > 0xFFFF)
    {
        return 0;
    }
    const size_t count = sizeof IDS / sizeof IDS[0];
    const size_t managerCount = sizeof MANAGER_IDS / sizeof MANAGER_IDS[0];
    const size_t selector = data[0] % (count + managerCount);
    const uint8_t* pPayload = size > 1 ? data + 1 : nullptr;
    const auto length = static_cast<uint32_t>(size - 1);
    if (orv::carcom::mostswdl::dumpMostMessage(pPayload, length).empty())
    {
        abort();
    }
    if (selector >= count)
    {
        try
        {
            const auto message = orv::carcom::mostswdl::MostManagerMessage::decode(
                MANAGER_IDS[selector - count], pPayload, length);
            if (message.getHeader().eventSize == 0 && message.getEventId() == 0)
            {
                abort();
            }
        }
        catch (const orv::common::errors::InvalidArgumentException&)
        {
        }
        return 0;
    }
    const uint32_t id = IDS[selector];
    try
    {
        bool known = false;
        testsupport::RecordingMostEventHandler handler; // one per input: it keeps every line
        std::unique_ptr<MostEventWrapperBase> made =
            MostEventFactory::create(all.m_Context, handler, id, pPayload, length, known);
        if (made)
        {
            made->process();
            if (messageToString(*made).empty())
            {
                abort();
            }
        }
    }
    catch (const orv::common::errors::InvalidArgumentException&)
    {
    }
    return 0;
}
