/*
 * Turns the newest entry of a unit's download history into a result table and a closing line of
 * counts. The constructor does all the reading: it opens the history for the board named in the
 * setup, walks the latest plan device by device and copies each module worth reporting into
 * m_Modules. The lookups, counts and text() then work on that copy alone, so a report shows the
 * history as it stood at construction and a later update needs a new object.
 */
#include "sim/unit/UnitReport.h"

#include "foundation/TextUtils.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "metainfo/DownloadPlan.h"
#include "sim/unit/UnitSetup.h"
#include "state/plan/DownloadHistory.h"
#include "state/testsupport/HardwareFacts.h"

#include <cstdio>
#include <set>

namespace orv::sim::unit
{

namespace swdl = orv::velmora::system::swdownload;

namespace
{
// "1 start", "4 starts".
std::string counted(size_t count, const char* pNoun)
{
    return std::to_string(count) + " " + pNoun + swdl::utils::pluralEnding(count);
}
} // namespace

UnitReport::UnitReport(const UnitSetup& setup)
{
    const orv::velmora::common::test::HardwareFacts facts(setup.getOptions().m_BoardVersion,
                                                          setup.getOptions().m_BoardVariant, 0, 0);
    const swdl::DownloadHistory history(facts.getHandle());
    m_HistoryEntries = history.getNumberOfDownloadPlans();
    // Leaves before the latest plan is asked for; the zero count is what text() later tests.
    if (m_HistoryEntries == 0)
    {
        return;
    }
    const swdl::schedule::DownloadPlan plan = history.getLatestDownloadPlan();
    m_ReleaseName = plan.getReleaseName();
    m_StartTime = plan.getStartTime();
    m_StopTime = plan.getStopTime();
    for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
    {
        for (auto it = device->second.modulesBegin(); it != device->second.modulesEnd(); ++it)
        {
            const swdl::module::ModuleUpdate& update = **it;
            // Modules the release left alone stay out of the report.
            if (update.getUpdateResult() == swdl::module::UPDATE_RESULT_NOT_UPDATED &&
                update.getTargetVersion() == update.getVersion())
            {
                // Both conditions must hold: a module at version 1 with target 2 that was not
                // updated stays in, shown as 1 before and after.
                continue;
            }
            Module module;
            module.device = update.getDeviceIdentifier().toString();
            module.module = update.getModuleName();
            module.before = update.getVersion();
            module.result = update.getUpdateResult();
            // The target counts as installed only on success: going from 1 to 2, a failed module
            // shows 1 as its version after.
            module.after = module.result == swdl::module::UPDATE_RESULT_UPDATED ? update.getTargetVersion()
                                                                                : update.getVersion();
            std::string (*pText)(uint32_t) = nullptr;
            // Matched by device and module name together; a module the setup does not know, or one
            // without a text function, keeps a null pText and gets plain decimal numbers.
            for (const UnitModule& known : setup.getModules())
            {
                if (known.m_Device == module.device && known.m_Module == module.module)
                {
                    pText = known.m_VersionText;
                }
            }
            module.beforeText = pText != nullptr ? pText(module.before) : std::to_string(module.before);
            module.afterText = pText != nullptr ? pText(module.after) : std::to_string(module.after);
            m_Modules.push_back(module);
        }
    }
}

const UnitReport::Module* UnitReport::find(const std::string& device, const std::string& module) const
{
    for (const Module& entry : m_Modules)
    {
        if (entry.device == device && entry.module == module)
        {
            // Points into m_Modules, so it must not be used after the report is gone.
            return &entry;
        }
    }
    return nullptr;
}

size_t UnitReport::countResult(int result) const
{
    size_t count = 0;
    for (const Module& module : m_Modules)
    {
        count += module.result == result ? 1 : 0;
    }
    return count;
}

size_t UnitReport::countDevices() const
{
    // The set counts a device once however many modules it has; a device whose modules were all
    // skipped is not counted.
    std::set<std::string> devices;
    for (const Module& module : m_Modules)
    {
        devices.insert(module.device);
    }
    return devices.size();
}

const char* UnitReport::resultName(int result)
{
    switch (result)
    {
    case swdl::module::UPDATE_RESULT_NOT_UPDATED:
        return "not updated";
    case swdl::module::UPDATE_RESULT_UPDATED:
        return "updated";
    case swdl::module::UPDATE_RESULT_FAILED:
        return "failed";
    default:
        // Any other result value reads as "done", and countResult() for updated or failed leaves
        // it out, so those two counts can add up to less than the module total.
        return "done";
    }
}

std::string UnitReport::text(double seconds, int boots, int powerDowns) const
{
    char line[256];
    std::string text;
    if (m_HistoryEntries == 0)
    {
        return "no update in the unit's history\n";
    }
    std::snprintf(line, sizeof line, "release %s, from %s to %s\n", m_ReleaseName.c_str(),
                  m_StartTime.c_str(), m_StopTime.c_str());
    text += line;
    // The widths must match those of the rows below, or the columns shift.
    std::snprintf(line, sizeof line, "  %-12s %-16s %12s %12s  %s\n", "device", "module", "before", "after",
                  "result");
    text += line;
    for (const Module& module : m_Modules)
    {
        std::snprintf(line, sizeof line, "  %-12s %-16s %12s %12s  %s\n", module.device.c_str(),
                      module.module.c_str(), module.beforeText.c_str(), module.afterText.c_str(),
                      resultName(module.result));
        text += line;
    }
    // Only the middle of the closing line is formatted here, then set between the counts: "2
    // devices, 3 modules: 2 updated, 1 failed; 12.5 s; 4 starts of the service, 1 power-down".
    std::snprintf(line, sizeof line, ": %zu updated, %zu failed; %.1f s; ",
                  countResult(swdl::module::UPDATE_RESULT_UPDATED),
                  countResult(swdl::module::UPDATE_RESULT_FAILED), seconds);
    text += counted(countDevices(), "device") + ", " + counted(m_Modules.size(), "module") + line +
            counted(static_cast<size_t>(boots), "start") + " of the service, " +
            counted(static_cast<size_t>(powerDowns), "power-down") + "\n";
    return text;
}

} // namespace orv::sim::unit
