#ifndef KARVEX_STATE_IZURUPOWERMANAGEMENTCONTROL_H
#define KARVEX_STATE_IZURUPOWERMANAGEMENTCONTROL_H

namespace orv::velmora::system::swdownload
{

/// Tells the power management whether a service download (default) or a customer update
/// (custom) runs. Each call sends its request once; nothing is remembered or checked.
class IZuruPowerManagementControl
{
public:
    virtual ~IZuruPowerManagementControl() = default;
    virtual void setDefaultOn() = 0;
    virtual void setCustomOn() = 0;
    virtual void setDefaultOff() = 0;
    virtual void setCustomOff() = 0;
};

} // namespace orv::velmora::system::swdownload

#endif
