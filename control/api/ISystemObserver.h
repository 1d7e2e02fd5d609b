#ifndef KARVEX_CONTROL_API_ISYSTEMOBSERVER_H
#define KARVEX_CONTROL_API_ISYSTEMOBSERVER_H

namespace orv::velmora::system::swdownload::observers
{

/// Told that the service is about to ask for the restart of the unit.
class ISystemObserver
{
public:
    virtual ~ISystemObserver() {}
    virtual void onPrepareReboot() = 0;
};

} // namespace orv::velmora::system::swdownload::observers

#endif
