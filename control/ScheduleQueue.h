#ifndef KARVEX_CONTROL_SCHEDULEQUEUE_H
#define KARVEX_CONTROL_SCHEDULEQUEUE_H

#include "control/ScheduleEntry.h"

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::schedule
{

/**
 * The queue of one update step. A batch is the first entry that may run now together with
 * every later one of the same device and update type; entries that cannot run now keep
 * their places. Entries without a module or with a dependency are looked at on every
 * batch (their readiness changes); the others are indexed by device and update type, so
 * that taking a batch costs its own size and the number of such entries, not the length
 * of the queue. Not guarded: the scheduler's callers serialise.
 */
class ScheduleQueue
{
public:
    using Entries = std::vector<ScheduleEntry>;
    using Less = std::function<bool(const ScheduleEntry&, const ScheduleEntry&)>;
    /// Whether an entry without a module or with a dependency may run now.
    using ReadyCheck = std::function<bool(const ScheduleEntry&)>;
    /// Whether the device has a batch in flight, so its entries must wait.
    using BusyCheck = std::function<bool(const device::IDownloadDevice*)>;

    /// At the end, before the queue is sorted.
    void append(const ScheduleEntry& entry);
    /// Stable sort of the entries left, by less.
    void sort(const Less& less);

    std::size_t size() const { return m_Remaining.size(); }
    /// The entries left, in queue order; the queue is empty afterwards.
    ScheduleEntryList takeAll();
    /// The entries left, in queue order.
    Entries getEntries() const;
    /**
     * The next batch, taken out of the queue; empty when no entry may run. isReady is asked
     * once for each entry without a module or with a dependency, in queue order.
     */
    DeviceSchedule takeBatch(const ReadyCheck& isReady, const BusyCheck& isBusy);
    /// Removes the entries for which the predicate holds, asking it in queue order.
    void removeIf(const std::function<bool(const ScheduleEntry&)>& predicate);

private:
    using Key = std::pair<const device::IDownloadDevice*, int32_t>;

    static Key keyOf(const ScheduleEntry& entry) { return Key(entry.device.get(), entry.updateType); }
    static bool needsLook(const ScheduleEntry& entry);
    void reindex();
    void remove(std::size_t position);

    Entries m_Entries;                                 // by position; removed ones stay
    std::set<std::size_t> m_Remaining;                 // positions still queued
    std::set<std::size_t> m_Looked;                    // those that need a look each batch
    std::map<Key, std::set<std::size_t>> m_PlainByKey; // the others, by device and type
    std::set<std::pair<std::size_t, Key>> m_Heads;     // first position of each key above
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
