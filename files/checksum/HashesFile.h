#ifndef KARVEX_FILES_CHECKSUM_HASHESFILE_H
#define KARVEX_FILES_CHECKSUM_HASHESFILE_H

#include "files/checksum/CheckSumData.h"
#include "platform/common/logging/Logger.h"

#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::progress
{
class IDownloadStatusTracker;
}

namespace orv::velmora::system::swdownload::checksum
{

class CheckedFileReader;

/**
 * The checksum list "hashes.txt" of a directory, read into (path, record) entries. The
 * directory's own record protects the list: unless its check type is skip, the list is
 * compared with its checksums before a line of it is read (under CheckWrittenData too, since
 * the list itself is never written).
 */
class HashesFile
{
public:
    using Entry = std::pair<std::string, CheckSumData>;

    /// Reads the list of dir (which ends with "/"); every error ends construction.
    HashesFile(const std::string& dir, const CheckSumData& record, progress::IDownloadStatusTracker& tracker);

    const std::vector<Entry>& getEntries() const { return m_Entries; }

    static const char* const FILE_NAME;

private:
    // Text fields of the record being read.
    struct Fields
    {
        std::string name;
        std::string fileSize;
        std::vector<std::string> checkSums;
        std::string checkSumSize;
        std::string checkPoint;
        std::string checkType;
    };

    void read(CheckSumData& record, progress::IDownloadStatusTracker& tracker);
    // Begins the fields of the record of path (empty before the first FileName line).
    void startRecord(Fields& fields, const std::string& path) const;
    void completeRecord(const Fields& fields);
    static bool readLine(CheckedFileReader& reader, std::string& line);
    static std::string parseValue(const std::string& line);
    static bool equalsNoCase(const std::string& left, const std::string& right);
    std::string listPath() const;

    orv::common::logging::Logger m_Logger;
    std::vector<Entry> m_Entries;
    std::string m_Dir;
    std::string m_DefaultCheckSumSize;
    std::string m_DefaultCheckPoint;
    std::string m_DefaultCheckType;
};

} // namespace orv::velmora::system::swdownload::checksum

#endif
