/*
 * Examines media and builds download plans, choosing on each call where the hardware facts and the
 * root key come from. The constructor used settles that choice: with m_Hardware set the given
 * facts are passed on, otherwise the shorter constructors of MetaInfoConfiguration and
 * DownloadPlanBuilder are used. No plan or examination is kept between calls, so the caller passes
 * in the current plan each time.
 */
#include "control/UnitPlanSource.h"

#include "metainfo/DownloadPlanBuilder.h"
#include "metainfo/MetaInfoConfiguration.h"

namespace orv::velmora::system::swdownload::schedule
{

UnitPlanSource::UnitPlanSource() = default;

UnitPlanSource::UnitPlanSource(const orv::velmora::common::HardwareVersionInfo& hardware,
                               metainfo::MetaInfoChecks::RootKeySource rootKeySource)
    : m_Hardware(hardware), m_RootKeySource(std::move(rootKeySource))
{
}

// The result is shared and const, so its holders can read one examination together but not change
// it. m_RootKeySource plays no part here.
std::shared_ptr<const metainfo::MetaInfoConfiguration>
UnitPlanSource::examineMedium(uint32_t medium, const std::string& mediumPath, bool checkRegion)
{
    const auto number = static_cast<int32_t>(medium);
    if (m_Hardware)
    {
        return std::make_shared<const metainfo::MetaInfoConfiguration>(number, mediumPath, checkRegion,
                                                                       *m_Hardware);
    }
    return std::make_shared<const metainfo::MetaInfoConfiguration>(number, mediumPath, checkRegion);
}

// The builder lives for this one call. m_Hardware alone selects the branch, and m_RootKeySource is
// passed only together with it.
DownloadPlan UnitPlanSource::generateDownloadPlan(device::GuardedDownloadDeviceList& devices,
                                                  const metainfo::ComponentRegister& components,
                                                  uint32_t medium, const std::string& releaseDirectory,
                                                  const std::string& pelixString, const DownloadPlan& current)
{
    const auto number = static_cast<int>(medium);
    if (m_Hardware)
    {
        DownloadPlanBuilder builder(devices, components, *m_Hardware, m_RootKeySource);
        return builder.generateDownloadPlan(number, releaseDirectory, pelixString, current);
    }
    DownloadPlanBuilder builder(devices, components);
    return builder.generateDownloadPlan(number, releaseDirectory, pelixString, current);
}

// Chooses the builder as generateDownloadPlan does, but needs no medium, release directory or
// pelix string.
DownloadPlan UnitPlanSource::generateEmptyDownloadPlan(device::GuardedDownloadDeviceList& devices,
                                                       const metainfo::ComponentRegister& components,
                                                       const DownloadPlan& current)
{
    if (m_Hardware)
    {
        DownloadPlanBuilder builder(devices, components, *m_Hardware, m_RootKeySource);
        return builder.generateEmptyDownloadPlan(current);
    }
    DownloadPlanBuilder builder(devices, components);
    return builder.generateEmptyDownloadPlan(current);
}

} // namespace orv::velmora::system::swdownload::schedule
