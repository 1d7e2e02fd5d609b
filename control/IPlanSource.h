#ifndef KARVEX_CONTROL_IPLANSOURCE_H
#define KARVEX_CONTROL_IPLANSOURCE_H

#include "metainfo/DownloadPlan.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::velmora::system::swdownload::device
{
class GuardedDownloadDeviceList;
}

namespace orv::velmora::system::swdownload::metainfo
{
class ComponentRegister;
class MetaInfoConfiguration;
} // namespace orv::velmora::system::swdownload::metainfo

namespace orv::velmora::system::swdownload::schedule
{

/**
 * Where the download manager gets release detections and plans from: the unit's own facts
 * and root key in the service, given ones in tests and stand-ins. Each plan is built by a
 * builder of its own; failures are thrown as the builder throws them.
 */
class IPlanSource
{
public:
    virtual ~IPlanSource() = default;

    /// The release detection of a medium folder; failures are kept inside it.
    virtual std::shared_ptr<const metainfo::MetaInfoConfiguration>
    examineMedium(uint32_t medium, const std::string& mediumPath, bool checkRegion) = 0;

    virtual DownloadPlan generateDownloadPlan(device::GuardedDownloadDeviceList& devices,
                                              const metainfo::ComponentRegister& components, uint32_t medium,
                                              const std::string& releaseDirectory,
                                              const std::string& pelixString,
                                              const DownloadPlan& current) = 0;

    /// The plan of the installed modules of every registered device.
    virtual DownloadPlan generateEmptyDownloadPlan(device::GuardedDownloadDeviceList& devices,
                                                   const metainfo::ComponentRegister& components,
                                                   const DownloadPlan& current) = 0;
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
