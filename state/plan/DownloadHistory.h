#ifndef KARVEX_STATE_PLAN_DOWNLOADHISTORY_H
#define KARVEX_STATE_PLAN_DOWNLOADHISTORY_H

#include "metainfo/DownloadPlan.h"
#include "platform/common/logging/Logger.h"
#include "state/HardwareVersionInfo.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload
{

/**
 * The plans of the last twenty updates, newest first, in memory and as plan files in the
 * history folder ("swdownload1.conf" the newest .. "swdownload20.conf"), with a backup of the
 * newest file beside the folder (".swdownload.conf") and an initial file taken over on the
 * first start. Plans enter without their tasks.
 *
 * Plans are added on the download thread while the HMI worker, the checks and diagnosis read:
 * the list is guarded by m_Mutex and every getter hands out a copy, so nothing handed out
 * dangles when the oldest plan leaves the list.
 */
class DownloadHistory
{
public:
    static constexpr uint32_t MAX_PLANS = 20;

    /// Loads the history; the plan files name the unit's own hardware facts.
    DownloadHistory();
    explicit DownloadHistory(const orv::velmora::common::HardwareVersionInfo& facts);
    DownloadHistory(const DownloadHistory&) = delete;
    DownloadHistory& operator=(const DownloadHistory&) = delete;

    /**
     * Rotates the files, writes the plan as the newest file and renews the backup, then puts
     * a copy at the front of the list (dropping the oldest of twenty). The plan's module
     * updates lose their tasks, also as seen through other copies of it. A plan that cannot be
     * written is logged and still enters the list.
     */
    void addDownloadPlan(schedule::DownloadPlan& plan);
    /// Index 0 is the newest; an index past the list gives emptyDownloadPlan.
    schedule::DownloadPlan getDownloadPlan(uint32_t index) const;
    schedule::DownloadPlan getLatestDownloadPlan() const;
    uint32_t getNumberOfDownloadPlans() const;
    /// The newest plan of exactly that release name, or emptyDownloadPlan.
    schedule::DownloadPlan findDownloadPlan(const std::string& releaseName) const;
    /// Release names of all plans, newest first, repeats included.
    std::vector<std::string> getReleaseNames() const;

    /// What the history answers for a plan it does not hold: a default plan.
    static const schedule::DownloadPlan& emptyDownloadPlan();

private:
    void load();
    void shiftHistoryFiles();
    void copyHistoryFile(const std::string& source, const std::string& destination);
    std::string historyFile(uint32_t number) const;

    orv::common::logging::Logger m_Logger;
    const orv::velmora::common::HardwareVersionInfo m_Facts;
    const std::string m_InitialFile;
    const std::string m_NewestFile;
    const std::string m_BackupFile;
    // Guards m_Plans and the history files: an addition rotates and writes them as a whole.
    mutable std::mutex m_Mutex;
    std::list<schedule::DownloadPlan> m_Plans;
};

} // namespace orv::velmora::system::swdownload

#endif
