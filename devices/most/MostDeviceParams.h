#ifndef KARVEX_DEVICES_MOST_MOSTDEVICEPARAMS_H
#define KARVEX_DEVICES_MOST_MOSTDEVICEPARAMS_H

#include "devices/most/api/CSwdMOSTString.h"
#include "devices/most/api/MostSwInfo.h"
#include "metainfo/api/module/DeviceIdentifier.h"

#include <cstdint>
#include <iosfwd>

namespace orv::velmora::system::swdownload::device::most
{

/**
 * What a MOST device says of itself in its DeviceDescription_FB: its MOST device id, name and
 * hardware instance, language, channel, block size (limited to what the channel carries),
 * module count and modules.
 */
class MostDeviceParams
{
public:
    /// Smallest block and largest on the control (0) and asynchronous (1) channels.
    static constexpr uint16_t MIN_BLOCK_SIZE = 4;
    static constexpr uint16_t MAX_CONTROL_BLOCK_SIZE = 440;
    static constexpr uint16_t MAX_ASYNCHRONOUS_BLOCK_SIZE = 33748;

    MostDeviceParams(uint16_t deviceId, const orv::carcom::mostswdl::CSwdMOSTString& deviceName,
                     uint8_t hardwareInstance, uint8_t language, uint8_t channel, uint16_t requestedBlockSize,
                     uint8_t moduleCount, const MostSwInfoList& swInfos);
    MostDeviceParams(const MostDeviceParams&) = default;
    MostDeviceParams& operator=(const MostDeviceParams&) = default;
    virtual ~MostDeviceParams();

    uint16_t getDeviceId() const { return m_DeviceId; }
    const DeviceIdentifier& getDeviceIdentifier() const { return m_DeviceIdentifier; }
    uint8_t getLanguage() const { return m_Language; }
    uint8_t getChannel() const { return m_Channel; }
    uint16_t getMaxBlockSize() const { return m_MaxBlockSize; }
    uint8_t getModuleCount() const { return m_ModuleCount; }
    const MostSwInfoList& getSwInfos() const { return m_SwInfos; }

    /// The block size a device gets for the one it asked for on the channel; a changed size
    /// is logged.
    static uint16_t limitBlockSize(uint16_t requested, uint8_t channel);

private:
    uint16_t m_DeviceId;
    DeviceIdentifier m_DeviceIdentifier;
    uint8_t m_Language;
    uint8_t m_Channel;
    uint16_t m_MaxBlockSize;
    uint8_t m_ModuleCount;
    MostSwInfoList m_SwInfos;
};

/// "(id, identifier, language, channel, block size, module count, modules)"
std::ostream& operator<<(std::ostream& stream, const MostDeviceParams& params);

} // namespace orv::velmora::system::swdownload::device::most

#endif
