#ifndef KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLER_DATA_H
#define KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLER_DATA_H

#include "devices/cocontroller/CoControllerData.h"
#include "foundation/stm/IEventParameter.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::device::stm::touchcontroller
{

/**
 * The data pool of the touch controller's update machine: beside what every controller's pool
 * holds, the firmware blocks, the positions in them and the budgets of the waits of its own
 * steps. One thread at a time (the one that updates the device).
 */
class Data : public CoControllerData
{
public:
    /// pLogger: the device's, not owned. Client and serializer default to the process's.
    explicit Data(const orv::common::logging::Logger* pLogger,
                  orv::communication::ICommunicationClient* pClient = nullptr,
                  orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~Data() override;

    /// Positions 0, full budgets, the frame count as given and the block count, the
    /// transport's queue and the awaited answer emptied: before every update and version query.
    void init(uint16_t frameCount);

    uint32_t m_InitRetryCounter = 0;
    uint32_t m_BldStateRetryCounter = 0;
    uint32_t m_FramePartRetryCounter = 0;
    uint32_t m_FrameRetryCounter = 0;
    uint16_t m_BlockCount = 0;
    uint16_t m_BlockIndex = 0;
    uint16_t m_PartIndex = 0;
    Frames m_Blocks;
};

/// The machine's event parameter: it carries nothing.
class Parameter : public orv::common::stm::IEventParameter
{
};

} // namespace orv::velmora::system::swdownload::device::stm::touchcontroller

#endif
