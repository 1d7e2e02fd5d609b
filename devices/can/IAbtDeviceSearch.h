#ifndef KARVEX_DEVICES_CAN_IABTDEVICESEARCH_H
#define KARVEX_DEVICES_CAN_IABTDEVICESEARCH_H

namespace orv::velmora::system::swdownload::device::abt
{

/// Told by the transport that a display may be present; the search runs elsewhere.
class IAbtDeviceSearch
{
public:
    virtual ~IAbtDeviceSearch() = default;
    /// Queues a search attempt and returns at once (called on the dispatch thread).
    virtual void startTryInstantiateDevices() = 0;
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif
