/*
 * Carries byte messages between the controllers' machines and the frame receiver and logs them as
 * hex in both directions. sendMessage() turns the bytes into a frame; receiveMessage() reads with
 * the time-out and the expected answer kept in the pool, so both must be set before it is called.
 */
#include "devices/cocontroller/CoControllerData.h"

#include "foundation/TextUtils.h"

namespace orv::velmora::system::swdownload::device::stm
{

// The logger is used unchecked by both calls, so it must not be null.
CoControllerData::CoControllerData(const orv::common::logging::Logger* pLogger,
                                   orv::communication::ICommunicationClient* pClient,
                                   orv::communication::OrvEventSerializer* pSerializer)
    : m_Receiver(pClient, pSerializer), m_pLogger(pLogger)
{
}

CoControllerData::~CoControllerData() = default;

void CoControllerData::sendMessage(const std::vector<uint8_t>& message)
{
    m_pLogger->entry("sendMessage");
    const CoControllerFrame frame = CoControllerFrames::frameOf(message);
    *m_pLogger << 1 << *utils::toHexString(message, 4);
    m_Receiver.sendFrame(frame);
    m_pLogger->exit("sendMessage");
}

CoControllerFrame CoControllerData::receiveMessage()
{
    m_pLogger->entry("receiveMessage");
    CoControllerFrame answer = m_Receiver.readFrame(m_AnswerTimeout, m_ExpectedAnswer);
    *m_pLogger << 1 << *utils::toHexString(*answer, 4);
    m_pLogger->exit("receiveMessage");
    return answer;
}

} // namespace orv::velmora::system::swdownload::device::stm
