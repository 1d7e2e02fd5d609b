#ifndef KARVEX_DEVICES_COCONTROLLER_PROXCONTROLLER_DATA_H
#define KARVEX_DEVICES_COCONTROLLER_PROXCONTROLLER_DATA_H

#include "devices/cocontroller/CoControllerData.h"
#include "foundation/stm/IEventParameter.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::device::stm::proxcontroller
{

/**
 * The data pool of the proximity controller's update machine: beside what every controller's
 * pool holds, the firmware frames and the budgets of the re-initialisation and of the write
 * and read-back of a frame. One thread at a time (the one that updates the device).
 */
class Data : public CoControllerData
{
public:
    /// pLogger: the device's, not owned. Client and serializer default to the process's.
    explicit Data(const orv::common::logging::Logger* pLogger,
                  orv::communication::ICommunicationClient* pClient = nullptr,
                  orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~Data() override;

    /// Frame index 0, full budgets, the frame count, the transport's queue and the awaited
    /// answer emptied: before every update and version query.
    void init();

    uint32_t m_ReinitRetryCounter = 0;
    uint32_t m_WriteReadRetryCounter = 0;
    Frames m_Frames;
};

/// The machine's event parameter: it carries nothing.
class Parameter : public orv::common::stm::IEventParameter
{
};

} // namespace orv::velmora::system::swdownload::device::stm::proxcontroller

#endif
