#ifndef KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLER_DATA_H
#define KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLER_DATA_H

#include "devices/cocontroller/CoControllerEventReceiver.h"
#include "foundation/stm/IDataPool.h"
#include "foundation/stm/IEventParameter.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::device::stm::touchcontroller
{

/**
 * The data pool of the touch controller's update machine: the firmware blocks, the
 * retry budgets, the answer awaited next and the frame transport. One thread at a time (the
 * one that updates the device); only the transport's queue is shared with the dispatch thread.
 */
class Data : public orv::common::stm::IDataPool
{
public:
    static constexpr uint32_t RESULT_NONE = 0;
    static constexpr uint32_t RESULT_SUCCESS = 2;
    static constexpr uint32_t RESULT_FAILURE = 3;
    static constexpr uint32_t RESULT_RUNNING = 255;
    using Frames = orv::common::types::SmartPtr<std::vector<std::vector<uint8_t>>>;

    /// pLogger: the device's, not owned. Client and serializer default to the process's.
    explicit Data(const orv::common::logging::Logger* pLogger,
                  orv::communication::ICommunicationClient* pClient = nullptr,
                  orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~Data() override;

    /// Positions 0, full budgets, the frame count as given and the block count, the
    /// transport's queue and the awaited answer emptied: before every update and version query.
    void init(uint16_t frameCount);
    void sendMessage(const std::vector<uint8_t>& message);
    /// The answer that matches m_ExpectedAnswer; empty when none came in time.
    CoControllerFrame receiveMessage();

    uint32_t m_FlashResetRetryCounter = 0;
    uint32_t m_InitRetryCounter = 0;
    uint32_t m_BldStateRetryCounter = 0;
    uint32_t m_FramePartRetryCounter = 0;
    uint32_t m_FrameRetryCounter = 0;
    uint32_t m_ReadyRetryCounter = 0;
    uint16_t m_FrameCount = 0;
    uint16_t m_BlockCount = 0;
    uint16_t m_FrameIndex = 0;
    uint16_t m_BlockIndex = 0;
    uint16_t m_PartIndex = 0;
    Frames m_Blocks;
    std::vector<uint8_t> m_ExpectedAnswer;
    CoControllerEventReceiver m_Receiver;
    uint32_t m_Result = RESULT_NONE;
    const orv::common::logging::Logger* const m_pLogger;
    const uint32_t m_MaxRetries = 3;
    const uint32_t m_AnswerTimeout = 3000;
};

/// The machine's event parameter: it carries nothing.
class Parameter : public orv::common::stm::IEventParameter
{
};

} // namespace orv::velmora::system::swdownload::device::stm::touchcontroller

#endif
