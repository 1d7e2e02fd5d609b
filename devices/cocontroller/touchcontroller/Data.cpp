/*
 * Sets up and resets the state that the touch controller's update machine works on.
 */
#include "devices/cocontroller/touchcontroller/Data.h"

namespace orv::velmora::system::swdownload::device::stm::touchcontroller
{

Data::Data(const orv::common::logging::Logger* pLogger, orv::communication::ICommunicationClient* pClient,
           orv::communication::OrvEventSerializer* pSerializer)
    : CoControllerData(pLogger, pClient, pSerializer), m_Blocks(new std::vector<std::vector<uint8_t>>())
{
    // No blocks are loaded yet, so this leaves a block count of 0.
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
    // The blocks must be in place before init, as the count is taken here. At most 4096 frames of
    // ten blocks make 40960, which fits 16 bits.
    m_BlockCount = static_cast<uint16_t>(m_Blocks->size());
    m_FrameIndex = 0;
    m_BlockIndex = 0;
    m_PartIndex = 0;
    // An answer left from an earlier run could otherwise be taken for one of the new run.
    m_Receiver.clearQueue();
    m_ExpectedAnswer.clear();
}

} // namespace orv::velmora::system::swdownload::device::stm::touchcontroller
