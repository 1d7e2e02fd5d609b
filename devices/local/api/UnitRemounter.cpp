/*
 * Forwards the IRemounter call to utils::remount on the unit's own partitions and hands its result
 * back unchanged.
 */
#include "devices/local/api/IRemounter.h"
#include "devices/local/api/Remount.h"

namespace orv::velmora::system::swdownload::device
{

int UnitRemounter::remount(progress::IProgressTracker& tracker, const orv::common::logging::Logger& logger,
                           bool readWrite)
{
    return utils::remount(tracker, logger, readWrite);
}

} // namespace orv::velmora::system::swdownload::device
