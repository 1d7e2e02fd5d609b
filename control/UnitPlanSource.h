#ifndef KARVEX_CONTROL_UNITPLANSOURCE_H
#define KARVEX_CONTROL_UNITPLANSOURCE_H

#include "control/IPlanSource.h"
#include "metainfo/MetaInfoChecks.h"
#include "state/HardwareVersionInfo.h"

#include <optional>

namespace orv::velmora::system::swdownload::schedule
{

/// Detections and plans through MetaInfoConfiguration and DownloadPlanBuilder.
class UnitPlanSource : public IPlanSource
{
public:
    /// Over the unit's own hardware facts and the trusted services' root key.
    UnitPlanSource();
    /// Over given facts (which must outlive the source) and root key source.
    UnitPlanSource(const orv::velmora::common::HardwareVersionInfo& hardware,
                   metainfo::MetaInfoChecks::RootKeySource rootKeySource);

    std::shared_ptr<const metainfo::MetaInfoConfiguration>
    examineMedium(uint32_t medium, const std::string& mediumPath, bool checkRegion) override;
    DownloadPlan generateDownloadPlan(device::GuardedDownloadDeviceList& devices,
                                      const metainfo::ComponentRegister& components, uint32_t medium,
                                      const std::string& releaseDirectory, const std::string& pelixString,
                                      const DownloadPlan& current) override;
    DownloadPlan generateEmptyDownloadPlan(device::GuardedDownloadDeviceList& devices,
                                           const metainfo::ComponentRegister& components,
                                           const DownloadPlan& current) override;

private:
    // Both empty for the unit's own facts and key.
    const std::optional<orv::velmora::common::HardwareVersionInfo> m_Hardware;
    const metainfo::MetaInfoChecks::RootKeySource m_RootKeySource;
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
