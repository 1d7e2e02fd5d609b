#include "devices/cocontroller/touchcontroller/Data.h"

#include "foundation/TextUtils.h"

namespace orv::velmora::system::swdownload::device::stm::touchcontroller
{

Data::Data(const orv::common::logging::Logger* pLogger, orv::communication::ICommunicationClient* pClient,
           orv::communication::OrvEventSerializer* pSerializer)
    : m_Blocks(new std::vector<std::vector<uint8_t>>()), m_Receiver(pClient, pSerializer), m_pLogger(pLogger)
{
    init(0);
}

Data::~Data() = default;

void Data::init(uint16_t frameCount)
{
    m_FrameCount = frameCount;
    m_FlashResetRetryCounter = m_MaxRetries;
    m_InitRetryCounter = m_MaxRetries;
    m_BldStateRetryCounter = m_MaxRetries;
    m_FramePartRetryCounter = m_MaxRetries;
    m_FrameRetryCounter = m_MaxRetries;
    m_ReadyRetryCounter = m_MaxRetries;
    m_BlockCount = static_cast<uint16_t>(m_Blocks->size());
    m_FrameIndex = 0;
    m_BlockIndex = 0;
    m_PartIndex = 0;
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

} // namespace orv::velmora::system::swdownload::device::stm::touchcontroller
