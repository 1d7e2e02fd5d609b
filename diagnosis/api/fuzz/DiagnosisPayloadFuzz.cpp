// Every payload the diagnosis events carry, read from any bytes: the first byte picks the
// payload, the rest is its bus form. A reader may refuse with InvalidArgumentException; it
// must never read past the bytes, allocate what they do not hold, or crash.
#include "diagnosis/api/DiagnosisEvents.h"
#include "diagnosis/api/ItrSysconfig.h"
#include "platform/common/errors/BaseException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace diag = orv::velmora::system::swdownload::diagnosis;

namespace
{
std::unique_ptr<orv::communication::event::OrvEvent> eventFor(uint8_t selector)
{
    switch (selector % 14)
    {
    case 0:
        return std::make_unique<diag::RoutineStopEvent>(0);
    case 1:
        return std::make_unique<diag::MediumChoiceEvent>(0);
    case 2:
        return std::make_unique<diag::StartRoutineEvent>(0);
    case 3:
        return std::make_unique<diag::CodingEvent>(0);
    case 4:
        return std::make_unique<diag::AdaptionValuesEvent>(0);
    case 5:
        return std::make_unique<diag::AdaptionMaskEvent>(0);
    case 6:
        return std::make_unique<diag::EepromDataEvent>(0);
    case 7:
        return std::make_unique<diag::EepromRangeEvent>(0);
    case 8:
        return std::make_unique<diag::DeviceListEvent>(0);
    case 9:
        return std::make_unique<diag::TrainNameListEvent>(0);
    case 10:
        return std::make_unique<diag::DownloadStatusEvent>(0);
    case 11:
        return std::make_unique<diag::MediumStatusEvent>(0);
    case 12:
        return std::make_unique<diag::ModulesStatusEvent>(0);
    default:
        return std::make_unique<orv::velmora::system::itr::ItrSysconfigEvent>(0);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    auto event = eventFor(pData[0]);
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(static_cast<const void*>(pData + 1), static_cast<uint32_t>(size - 1));
    try
    {
        event->deserialize(buffer);
        // What was read is written again as the service would send it.
        orv::common::ipc::RpcBuffer out;
        event->serialize(out);
        auto copy = event->clone();
        (void)copy;
    }
    catch (const orv::common::errors::BaseException&)
    {
    }
    return 0;
}
