/*
 * Changes and tests the counters, the result and the frame position in a controller's data pool on
 * behalf of the state machines. The machines pass the pool as its base class, so each action goes
 * through change() and each guard through holds(), which do the downcast in one place.
 * sendRequest() takes the concrete pool and also puts a message on the bus.
 */
#include "devices/cocontroller/CoControllerActions.h"

#include "devices/cocontroller/CoControllerData.h"

namespace orv::velmora::system::swdownload::device::stm
{

using orv::common::stm::IDataPool;
using orv::common::stm::IEventParameter;

namespace
{
template <class Change> void change(IDataPool* pDataPool, const Change& apply)
{
    if (CoControllerData* pData = dynamic_cast<CoControllerData*>(pDataPool))
    {
        apply(*pData);
    }
}

template <class Condition> bool holds(IDataPool* pDataPool, const Condition& condition)
{
    const CoControllerData* pData = dynamic_cast<const CoControllerData*>(pDataPool);
    return pData != nullptr && condition(*pData);
}
} // namespace

void sendRequest(CoControllerData& data, uint8_t request, uint8_t command, std::vector<uint8_t> answer)
{
    // Stored before sending, because receiveMessage() hands this value to the receiver when it
    // reads the answer.
    data.m_ExpectedAnswer = std::move(answer);
    data.sendMessage({request, command, 0x00, 0x00, 0x00});
}

void resetReadyRetryCounter(IDataPool* pDataPool, IEventParameter*)
{
    change(pDataPool, [](CoControllerData& data) { data.m_ReadyRetryCounter = data.m_MaxRetries; });
}

void decrementReadyRetryCounter(IDataPool* pDataPool, IEventParameter*)
{
    // The guard tests for exactly zero, so it has to be asked before each further decrement.
    change(pDataPool, [](CoControllerData& data) { --data.m_ReadyRetryCounter; });
}

void decrementFlashResetRetryCounter(IDataPool* pDataPool, IEventParameter*)
{
    change(pDataPool, [](CoControllerData& data) { --data.m_FlashResetRetryCounter; });
}

void setResultSuccess(IDataPool* pDataPool, IEventParameter*)
{
    change(pDataPool, [](CoControllerData& data) { data.m_Result = CoControllerData::RESULT_SUCCESS; });
}

void setResultFailure(IDataPool* pDataPool, IEventParameter*)
{
    change(pDataPool, [](CoControllerData& data) { data.m_Result = CoControllerData::RESULT_FAILURE; });
}

bool isReadyRetryCounterZero(IDataPool* pDataPool)
{
    return holds(pDataPool, [](const CoControllerData& data) { return data.m_ReadyRetryCounter == 0; });
}

bool isFlashResetRetryCounterZero(IDataPool* pDataPool)
{
    return holds(pDataPool, [](const CoControllerData& data) { return data.m_FlashResetRetryCounter == 0; });
}

bool isLastFrame(IDataPool* pDataPool)
{
    // With 3 frames, index 2 is the last (2 + 1 >= 3). A count of 0 also holds, so an empty
    // transfer ends at once.
    return holds(pDataPool,
                 [](const CoControllerData& data) { return data.m_FrameIndex + 1 >= data.m_FrameCount; });
}

} // namespace orv::velmora::system::swdownload::device::stm
