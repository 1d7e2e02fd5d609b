/*
 * Holds what a device said of itself and brings the block size it asked for into the range its
 * channel can carry. The limit is applied once, during construction, so later readers of the
 * description get the limited size.
 */
#include "devices/most/MostDeviceParams.h"

#include "devices/most/api/MostMessages.h"
#include "platform/common/logging/Logger.h"

#include <ostream>

namespace orv::velmora::system::swdownload::device::most
{

// Name and hardware instance together form the identifier. The limit uses the channel parameter,
// not the member, so it does not depend on the order of the members. The module count is kept as
// the device sent it, even if it differs from the size of swInfos.
MostDeviceParams::MostDeviceParams(uint16_t deviceId, const orv::carcom::mostswdl::CSwdMOSTString& deviceName,
                                   uint8_t hardwareInstance, uint8_t language, uint8_t channel,
                                   uint16_t requestedBlockSize, uint8_t moduleCount,
                                   const MostSwInfoList& swInfos)
    : m_DeviceId(deviceId), m_DeviceIdentifier(deviceName.toString(), hardwareInstance), m_Language(language),
      m_Channel(channel), m_MaxBlockSize(limitBlockSize(requestedBlockSize, channel)),
      m_ModuleCount(moduleCount), m_SwInfos(swInfos)
{
}

MostDeviceParams::~MostDeviceParams() = default;

// A request of 2 becomes 4 on any channel, 500 on channel 0 becomes 440 and 40000 on channel 1
// becomes 33748.
uint16_t MostDeviceParams::limitBlockSize(uint16_t requested, uint8_t channel)
{
    const orv::common::logging::Logger logger("orv.system.zuru.device.most.dev");
    // The lower limit comes first and holds for all channels; it also covers a request of 0.
    if (requested < MIN_BLOCK_SIZE)
    {
        logger << 4 << "MOST device requested a too small block size."
               << " Using " << MIN_BLOCK_SIZE << " bytes instead of requested " << requested;
        return MIN_BLOCK_SIZE;
    }
    if (channel == 1 && requested > MAX_ASYNCHRONOUS_BLOCK_SIZE)
    {
        logger << 4 << "MOST device requested a too large block size for the asynchronous channel."
               << " Using " << MAX_ASYNCHRONOUS_BLOCK_SIZE << " bytes instead of requested " << requested;
        return MAX_ASYNCHRONOUS_BLOCK_SIZE;
    }
    if (channel == 0 && requested > MAX_CONTROL_BLOCK_SIZE)
    {
        logger << 4 << "MOST device requested a too large block size for the control channel."
               << " Using " << MAX_CONTROL_BLOCK_SIZE << " bytes instead of requested " << requested;
        return MAX_CONTROL_BLOCK_SIZE;
    }
    // Other channels have no limit of their own, but a block must fit its answer.
    if (requested > orv::carcom::mostswdl::MOST_MAX_BLOCK_DATA)
    {
        logger << 4 << "MOST device requested a too large block size for one message."
               << " Using " << orv::carcom::mostswdl::MOST_MAX_BLOCK_DATA << " bytes instead of requested "
               << requested;
        return orv::carcom::mostswdl::MOST_MAX_BLOCK_DATA;
    }
    // Reached only by a size that passed the lower limit, its channel's limit and the message
    // limit; it is then used as requested.
    return requested;
}

std::ostream& operator<<(std::ostream& stream, const MostDeviceParams& params)
{
    // The uint8_t values are cast because a stream would print them as characters instead of
    // numbers.
    return stream << "(" << params.getDeviceId() << ", " << params.getDeviceIdentifier().toString() << ", "
                  << static_cast<unsigned>(params.getLanguage()) << ", "
                  << static_cast<unsigned>(params.getChannel()) << ", " << params.getMaxBlockSize() << ", "
                  << static_cast<unsigned>(params.getModuleCount()) << ", " << params.getSwInfos() << ")";
}

} // namespace orv::velmora::system::swdownload::device::most
