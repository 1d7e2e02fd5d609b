#include "state/DownloadJournalWriter.h"

#include "state/ServicePaths.h"

#include <cerrno>
#include <fcntl.h>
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

void DownloadJournalWriter::append(const std::string& line) const
{
    const int fd = ::open(m_Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    const char* pData = line.data();
    size_t left = line.size();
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
    ::sync();
}

} // namespace orv::velmora::system::swdownload
