#ifndef KARVEX_DEVICES_COCONTROLLER_COCONTROLLERDATA_H
#define KARVEX_DEVICES_COCONTROLLER_COCONTROLLERDATA_H

#include "devices/cocontroller/CoControllerEventReceiver.h"
#include "foundation/stm/IDataPool.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::device::stm
{

/**
 * What the data pools of the proximity and the touch controller's update machines share: the
 * result, the retry budgets of the ready and flash-reset waits, the frame position the
 * progress is taken from, the answer awaited next and the frame transport. One thread at a
 * time (the one that updates the device); only the transport's queue is shared with the
 * dispatch thread.
 */
class CoControllerData : public orv::common::stm::IDataPool
{
public:
    static constexpr uint32_t RESULT_NONE = 0;
    static constexpr uint32_t RESULT_SUCCESS = 2;
    static constexpr uint32_t RESULT_FAILURE = 3;
    static constexpr uint32_t RESULT_RUNNING = 255;
    using Frames = orv::common::types::SmartPtr<std::vector<std::vector<uint8_t>>>;

    /// pLogger: the device's, not owned. Client and serializer default to the process's.
    explicit CoControllerData(const orv::common::logging::Logger* pLogger,
                              orv::communication::ICommunicationClient* pClient = nullptr,
                              orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~CoControllerData() override;

    void sendMessage(const std::vector<uint8_t>& message);
    /// The answer that matches m_ExpectedAnswer; empty when none came in time.
    CoControllerFrame receiveMessage();

    uint32_t m_FlashResetRetryCounter = 0;
    uint32_t m_ReadyRetryCounter = 0;
    uint16_t m_FrameCount = 0;
    uint16_t m_FrameIndex = 0;
    std::vector<uint8_t> m_ExpectedAnswer;
    CoControllerEventReceiver m_Receiver;
    uint32_t m_Result = RESULT_NONE;
    const orv::common::logging::Logger* const m_pLogger;
    const uint32_t m_MaxRetries = 3;
    const uint32_t m_AnswerTimeout = 3000;
};

} // namespace orv::velmora::system::swdownload::device::stm

#endif
