#ifndef KARVEX_DEVICES_LOCAL_API_IREMOUNTER_H
#define KARVEX_DEVICES_LOCAL_API_IREMOUNTER_H

namespace orv::common::logging
{
class Logger;
}

namespace orv::velmora::system::swdownload::progress
{
class IProgressTracker;
}

namespace orv::velmora::system::swdownload::device
{

/// Makes the unit's partitions writable and read-only again; 0 on success, else an error code.
class IRemounter
{
public:
    virtual ~IRemounter() = default;

    virtual int remount(progress::IProgressTracker& tracker, const orv::common::logging::Logger& logger,
                        bool readWrite) = 0;
};

/// The unit's own partitions, through utils::remount.
class UnitRemounter : public IRemounter
{
public:
    int remount(progress::IProgressTracker& tracker, const orv::common::logging::Logger& logger,
                bool readWrite) override;
};

} // namespace orv::velmora::system::swdownload::device

#endif
