#ifndef KARVEX_CONTROL_API_IEXTERNALDEVICE_H
#define KARVEX_CONTROL_API_IEXTERNALDEVICE_H

#include "control/api/ExternalDeviceInfo.h"

namespace orv::velmora::system::swdownload::device
{

/// Second base of a device on an outside bus (the display unit on CAN, the MOST devices).
class IExternalDevice
{
public:
    virtual ~IExternalDevice() = default;

    /// The device's record for the external device table.
    virtual ExternalDeviceInfo getExternalDeviceInfo() = 0;
    /// An ExternalBusKind: 1 for the display unit on CAN, 3 for a MOST device.
    virtual int getBusKind() = 0;
};

} // namespace orv::velmora::system::swdownload::device

#endif
