/*
 * Puts the machine's data pool into its starting state, once on construction and again before each
 * run, and leaves the frame list itself untouched.
 */
#include "devices/cocontroller/proxcontroller/Data.h"

namespace orv::velmora::system::swdownload::device::stm::proxcontroller
{

Data::Data(const orv::common::logging::Logger* pLogger, orv::communication::ICommunicationClient* pClient,
           orv::communication::OrvEventSerializer* pSerializer)
    : CoControllerData(pLogger, pClient, pSerializer), m_Frames(new std::vector<std::vector<uint8_t>>())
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
    // The count is a copy, so a new frame list must be in m_Frames before init() runs.
    m_FrameCount = static_cast<uint16_t>(m_Frames->size());
    m_Receiver.clearQueue();
    m_ExpectedAnswer.clear();
}

} // namespace orv::velmora::system::swdownload::device::stm::proxcontroller
