#ifndef KARVEX_STATE_DOWNLOADJOURNALWRITER_H
#define KARVEX_STATE_DOWNLOADJOURNALWRITER_H

#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload
{

/**
 * Appends entries to the journal of module updates. Each entry is one line handed to the
 * system in one write on a descriptor opened for appending, so lines of several update
 * threads never mix, followed by a sync, so the entry is on the medium when the call
 * returns. A journal that cannot be opened is not written; the update goes on.
 */
class DownloadJournalWriter
{
public:
    /// The lines of the remount entries, without their line feed.
    static constexpr const char* REMOUNT_FAILED = "Remount failed";
    static constexpr const char* REMOUNT_DONE = "Remount done";

    /// Appends to api::getJournalPath().
    DownloadJournalWriter();
    explicit DownloadJournalWriter(const std::string& path);

    /// "Start <device>::<module>"
    void writeStart(const std::string& device, const std::string& module) const;
    /// "Finish <device>::<module>: <result>"
    void writeFinish(const std::string& device, const std::string& module, int result) const;
    /// A Start and a Finish entry with the result for each (device, module), in order, all
    /// in one write and one sync: what many of the two calls above write, at the cost of one.
    void writeStartFinish(const std::vector<std::pair<std::string, std::string>>& modules, int result) const;
    /// "Remount failed" or "Remount done"
    void writeRemount(bool done) const;

private:
    void append(const std::string& line) const;

    const std::string m_Path;
};

} // namespace orv::velmora::system::swdownload

#endif
