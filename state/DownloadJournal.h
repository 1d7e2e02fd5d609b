#ifndef KARVEX_STATE_DOWNLOADJOURNAL_H
#define KARVEX_STATE_DOWNLOADJOURNAL_H

#include "platform/common/logging/Logger.h"

#include <istream>
#include <map>
#include <string>

namespace orv::velmora::system::swdownload
{

/**
 * The journal of module updates as it stood when the object was built: for each device
 * and module the result of the last valid line. "Start <device>::<module>" marks an update
 * begun (255), "Finish <device>::<module>: <result>" its end. "Remount failed" marks a run
 * that could not make the unit's partitions writable, "Remount done" one that could. A last
 * line without its line feed was cut by a reset while it was written and is left out.
 */
class DownloadJournal
{
public:
    /// The result of a module whose update began and did not finish, or that has no entry.
    static constexpr int NO_RESULT = 255;

    /// Reads the journal at api::getJournalPath().
    DownloadJournal();
    /// Reads the journal at path; a file that cannot be opened reads as an empty journal.
    explicit DownloadJournal(const std::string& path);

    /// The result recorded for the module on that device, or NO_RESULT.
    int getDownloadResult(const std::string& device, const std::string& module) const;

    /// How many "Start" entries of the module follow its last "Finish" (or the beginning).
    int getUnfinishedStartCount(const std::string& device, const std::string& module) const;

    /// How many "Remount failed" entries follow the last "Remount done" (or the beginning).
    int getFailedRemountCount() const { return m_FailedRemounts; }

    /// Adds the entries of journal text, line by line, as the file would hold them.
    void readText(std::istream& stream);

private:
    void readFile(const std::string& path);
    void parseLine(const std::string& line);

    orv::common::logging::Logger m_Logger;
    const std::string m_Path;
    // Device text -> module text -> result; byte-wise order.
    std::map<std::string, std::map<std::string, int>> m_Entries;
    // Device text -> module text -> Starts since the module's last Finish.
    std::map<std::string, std::map<std::string, int>> m_UnfinishedStarts;
    int m_FailedRemounts = 0;
};

} // namespace orv::velmora::system::swdownload

#endif
