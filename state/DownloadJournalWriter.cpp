#include "state/DownloadJournalWriter.h"

#include "foundation/FailPoints.h"
#include "state/api/ServicePaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload
{

DownloadJournalWriter::DownloadJournalWriter() : DownloadJournalWriter(api::getJournalPath()) {}

DownloadJournalWriter::DownloadJournalWriter(const std::string& path) : m_Path(path) {}

void DownloadJournalWriter::writeStart(const std::string& device, const std::string& module) const
{
    append("Start " + device + "::" + module + "\n");
}

void DownloadJournalWriter::writeFinish(const std::string& device, const std::string& module,
                                        int result) const
{
    append("Finish " + device + "::" + module + ": " + std::to_string(result) + "\n");
}

void DownloadJournalWriter::writeStartFinish(const std::vector<std::pair<std::string, std::string>>& modules,
                                             int result) const
{
    if (modules.empty())
    {
        return;
    }
    const std::string resultText = std::to_string(result);
    std::string lines;
    for (const auto& module : modules)
    {
        const std::string entry = module.first + "::" + module.second;
        lines += "Start " + entry + "\n" + "Finish " + entry + ": " + resultText + "\n";
    }
    append(lines);
}

void DownloadJournalWriter::writeRemount(bool done) const
{
    append(std::string(done ? REMOUNT_DONE : REMOUNT_FAILED) + "\n");
}

void DownloadJournalWriter::append(const std::string& line) const
{
    KARVEX_UNSYNCED_WRITE(m_Path);
    const int fd = ::open(m_Path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    // A reset may have cut the last line; glued onto it, this entry would be lost as well.
    // The look at the last byte and the write are one step for every writer of the journal:
    // another entry going out in between would be taken for a cut line.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
    {
    }
    std::string entry = line;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char lastByte = '\n';
    if (size > 0 && ::pread(fd, &lastByte, 1, size - 1) == 1 && lastByte != '\n')
    {
        entry.insert(entry.begin(), '\n');
    }
    const char* pData = entry.data();
    size_t left = entry.size();
    // A reset while the entry goes out leaves the first part of it.
    KARVEX_FAILPOINT_DO("journal.midLine",
                        [&]
                        {
                            const ssize_t cut = ::write(fd, pData, left / 2);
                            static_cast<void>(cut);
                        });
    while (left > 0)
    {
        const ssize_t written = ::write(fd, pData, left);
        if (written < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        pData += written;
        left -= static_cast<size_t>(written);
    }
    ::close(fd);
    KARVEX_FAILPOINT("journal.written");
    ::sync();
    KARVEX_SYNCED_ALL();
    KARVEX_FAILPOINT("journal.synced");
}

} // namespace orv::velmora::system::swdownload
