/*
 * Holds the queued updates of a step and cuts batches from them by position, the index of an entry
 * in m_Entries. append files a position either in m_Looked or, by key, in m_PlainByKey, with the
 * smallest one of the key in m_Heads; remove undoes this and moves the head on. takeBatch finds
 * the earliest position that may run from these sets, so they must agree with m_Remaining after a
 * change. Removed entries keep their slot until sort or takeAll starts the numbering afresh.
 */
#include "control/ScheduleQueue.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::schedule
{

bool ScheduleQueue::needsLook(const ScheduleEntry& entry)
{
    return !entry.module || entry.module->getDependency().get() != module::ModuleUpdate::None.get();
}

void ScheduleQueue::append(const ScheduleEntry& entry)
{
    m_Entries.push_back(entry);
    const std::size_t position = m_Entries.size() - 1;
    m_Remaining.insert(position);
    if (needsLook(entry))
    {
        m_Looked.insert(position);
        return;
    }
    std::set<std::size_t>& positions = m_PlainByKey[keyOf(entry)];
    // New positions are the highest so far, so only the first one of a key becomes its head; the
    // test must come before the insert below.
    if (positions.empty())
    {
        m_Heads.insert(std::make_pair(position, keyOf(entry)));
    }
    positions.insert(position);
}

void ScheduleQueue::sort(const Less& less)
{
    Entries entries = getEntries();
    std::stable_sort(entries.begin(), entries.end(), less);
    m_Entries.swap(entries);
    reindex();
}

void ScheduleQueue::reindex()
{
    Entries entries;
    // append fills m_Entries itself, so the old entries are moved aside and it starts from empty
    // containers.
    entries.swap(m_Entries);
    m_Remaining.clear();
    m_Looked.clear();
    m_PlainByKey.clear();
    m_Heads.clear();
    for (const ScheduleEntry& entry : entries)
    {
        append(entry);
    }
}

ScheduleQueue::Entries ScheduleQueue::getEntries() const
{
    Entries entries;
    entries.reserve(m_Remaining.size());
    for (const std::size_t position : m_Remaining)
    {
        entries.push_back(m_Entries[position]);
    }
    return entries;
}

ScheduleEntryList ScheduleQueue::takeAll()
{
    const Entries entries = getEntries();
    m_Entries.clear();
    reindex();
    return ScheduleEntryList(entries.begin(), entries.end());
}

void ScheduleQueue::remove(std::size_t position)
{
    m_Remaining.erase(position);
    if (m_Looked.erase(position) != 0)
    {
        return;
    }
    const Key key = keyOf(m_Entries[position]);
    const auto plain = m_PlainByKey.find(key);
    if (plain == m_PlainByKey.end())
    {
        return;
    }
    std::set<std::size_t>& positions = plain->second;
    // With positions 0, 3 and 5 under a key, removing 0 makes 3 the head, while removing 3 leaves
    // the head alone.
    const bool wasHead = !positions.empty() && *positions.begin() == position;
    positions.erase(position);
    if (wasHead)
    {
        m_Heads.erase(std::make_pair(position, key));
        if (!positions.empty())
        {
            m_Heads.insert(std::make_pair(*positions.begin(), key));
        }
    }
    if (positions.empty())
    {
        m_PlainByKey.erase(plain);
    }
}

DeviceSchedule ScheduleQueue::takeBatch(const ReadyCheck& isReady, const BusyCheck& isBusy)
{
    std::vector<std::size_t> readyLooked;
    for (const std::size_t position : m_Looked)
    {
        const ScheduleEntry& entry = m_Entries[position];
        // isReady comes first so that it is also asked for entries without a module and for busy
        // devices, though neither gets into a batch.
        if (isReady(entry) && entry.module && !isBusy(entry.device.get()))
        {
            readyLooked.push_back(position);
        }
    }
    // The size stands for no entry found. Say head 2 has a busy device, head 5 has not, and 4 and
    // 7 are ready: first becomes 5, then 4.
    std::size_t first = m_Entries.size();
    for (const auto& head : m_Heads)
    {
        if (!isBusy(head.second.first))
        {
            first = head.first;
            break;
        }
    }
    if (!readyLooked.empty())
    {
        first = std::min(first, readyLooked.front());
    }
    if (first == m_Entries.size())
    {
        return DeviceSchedule();
    }

    const Key key = keyOf(m_Entries[first]);
    std::vector<std::size_t> batch;
    const auto plain = m_PlainByKey.find(key);
    if (plain != m_PlainByKey.end())
    {
        // A copy, because remove below shrinks this set and erases it with its last position.
        batch.assign(plain->second.begin(), plain->second.end());
    }
    for (const std::size_t position : readyLooked)
    {
        if (keyOf(m_Entries[position]) == key)
        {
            batch.push_back(position);
        }
    }
    std::sort(batch.begin(), batch.end());

    DeviceSchedule schedule;
    schedule.first = m_Entries[first].device;
    for (const std::size_t position : batch)
    {
        schedule.second.push_back(m_Entries[position].module);
        remove(position);
    }
    return schedule;
}

void ScheduleQueue::removeIf(const std::function<bool(const ScheduleEntry&)>& predicate)
{
    // Collected first, since remove erases from m_Remaining and would invalidate the iterator of
    // the loop over it.
    std::vector<std::size_t> doomed;
    for (const std::size_t position : m_Remaining)
    {
        if (predicate(m_Entries[position]))
        {
            doomed.push_back(position);
        }
    }
    for (const std::size_t position : doomed)
    {
        remove(position);
    }
}

} // namespace orv::velmora::system::swdownload::schedule
