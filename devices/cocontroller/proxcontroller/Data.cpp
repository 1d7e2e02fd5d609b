#include "devices/cocontroller/proxcontroller/Data.h"

#include "foundation/TextUtils.h"

namespace orv::velmora::system::swdownload::device::stm::proxcontroller
{

Data::Data(const orv::common::logging::Logger* pLogger, orv::communication::ICommunicationClient* pClient,
           orv::communication::OrvEventSerializer* pSerializer)
    : m_Frames(new std::vector<std::vector<uint8_t>>()), m_Receiver(pClient, pSerializer), m_pLogger(pLogger)
{
    init();
}

Data::~Data() = default;

void Data::init()
{
    m_FrameIndex = 0;
    m_FlashResetRetryCounter = m_MaxRetries;
    m_ReinitRetryCounter = m_MaxRetries;
    m_WriteReadRetryCounter = m_MaxRetries;
    m_ReadyRetryCounter = m_MaxRetries;
    m_FrameCount = static_cast<uint16_t>(m_Frames->size());
    m_Receiver.clearQueue();
    m_ExpectedAnswer.clear();
}

void Data::sendMessage(const std::vector<uint8_t>& message)
{
    m_pLogger->entry("sendMessage");
    const CoControllerFrame frame = CoControllerFrames::frameOf(message);
    *m_pLogger << 1 << *utils::toHexByteList(message, 4);
    m_Receiver.sendFrame(frame);
    m_pLogger->exit("sendMessage");
}

CoControllerFrame Data::receiveMessage()
{
    m_pLogger->entry("receiveMessage");
    CoControllerFrame answer = m_Receiver.readFrame(m_AnswerTimeout, m_ExpectedAnswer);
    *m_pLogger << 1 << *utils::toHexByteList(*answer, 4);
    m_pLogger->exit("receiveMessage");
    return answer;
}

} // namespace orv::velmora::system::swdownload::device::stm::proxcontroller
