#include "state/DownloadJournal.h"

#include "foundation/DecimalText.h"
#include "state/DownloadJournalWriter.h"
#include "state/api/ServicePaths.h"

#include <cctype>
#include <fstream>

namespace orv::velmora::system::swdownload
{

namespace
{
const char* const CHANNEL = "orv.system.zuru.journal";
const unsigned MAX_RESULT = 5;

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// An unsigned decimal number at pos, white space before it allowed; false when there is
// none. Large numbers saturate: any of them is out of range anyway.
bool readNumber(const std::string& text, std::string::size_type pos, unsigned& value)
{
    utils::skipSpace(text, pos);
    uint64_t number = 0;
    if (utils::scanDecimal(text, pos, 0xFFFFFFFFull, number) == utils::DecimalScan::NO_DIGITS)
    {
        return false;
    }
    value = static_cast<unsigned>(number);
    return true;
}
} // namespace

DownloadJournal::DownloadJournal() : DownloadJournal(api::getJournalPath()) {}

DownloadJournal::DownloadJournal(const std::string& path) : m_Logger(CHANNEL), m_Path(path)
{
    readFile(m_Path);
}

void DownloadJournal::readFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open())
    {
        return;
    }
    readText(stream);
}

void DownloadJournal::readText(std::istream& stream)
{
    std::string line;
    while (std::getline(stream, line))
    {
        if (stream.eof())
        {
            break; // no line feed: the write of this line never completed
        }
        parseLine(line);
    }
}

void DownloadJournal::parseLine(const std::string& line)
{
    const std::string::size_type blank = line.find(' ');
    const std::string keyword = line.substr(0, blank);
    if (line.empty())
    {
        return;
    }
    if (line == DownloadJournalWriter::REMOUNT_FAILED)
    {
        ++m_FailedRemounts;
        return;
    }
    if (line == DownloadJournalWriter::REMOUNT_DONE)
    {
        m_FailedRemounts = 0;
        return;
    }
    const std::string::size_type deviceStart = blank == std::string::npos ? line.size() : blank + 1;
    const std::string::size_type firstColon = line.find(':', deviceStart);
    const std::string device = line.substr(deviceStart, firstColon - deviceStart);
    std::string::size_type pos = firstColon == std::string::npos ? line.size() : firstColon + 1;
    while (pos < line.size() && isSpace(line[pos]))
    {
        ++pos;
    }
    if (pos >= line.size() || line[pos] != ':')
    {
        m_Logger << 4 << "Invalid journal '" << keyword << "' entry.";
        return;
    }
    ++pos;

    if (keyword == "Start")
    {
        const std::string module = line.substr(pos);
        if (module.empty())
        {
            m_Logger << 4 << "Invalid journal 'Start' entry for device \"" << device << "\".";
            return;
        }
        m_Entries[device][module] = NO_RESULT;
        ++m_UnfinishedStarts[device][module];
    }
    else if (keyword == "Finish")
    {
        const std::string::size_type moduleEnd = line.find(':', pos);
        const std::string module = line.substr(pos, moduleEnd - pos);
        if (module.empty())
        {
            m_Logger << 4 << "Invalid journal 'Finish' entry for device \"" << device << "\".";
            return;
        }
        m_UnfinishedStarts[device][module] = 0;
        unsigned result = 0;
        const bool found = moduleEnd != std::string::npos && readNumber(line, moduleEnd + 1, result);
        if (!found || (result > MAX_RESULT && result != NO_RESULT))
        {
            m_Logger << 4 << "Missing or invalid download result in journal 'Finish' entry for module \""
                     << device << "::" << module << "\".";
            m_Entries[device][module] = NO_RESULT;
        }
        else
        {
            m_Entries[device][module] = static_cast<int>(result);
        }
    }
    else
    {
        m_Logger << 4 << "Unknown journal entry: '" << keyword << "'.";
    }
}

int DownloadJournal::getUnfinishedStartCount(const std::string& device, const std::string& module) const
{
    const auto deviceEntry = m_UnfinishedStarts.find(device);
    if (deviceEntry == m_UnfinishedStarts.end())
    {
        return 0;
    }
    const auto moduleEntry = deviceEntry->second.find(module);
    return moduleEntry == deviceEntry->second.end() ? 0 : moduleEntry->second;
}

int DownloadJournal::getDownloadResult(const std::string& device, const std::string& module) const
{
    const auto deviceEntry = m_Entries.find(device);
    if (deviceEntry == m_Entries.end())
    {
        m_Logger << 2 << "No journal entry for \"" << device << "::" << module << "\".";
        return NO_RESULT;
    }
    const auto moduleEntry = deviceEntry->second.find(module);
    const int result = moduleEntry == deviceEntry->second.end() ? NO_RESULT : moduleEntry->second;
    m_Logger << 2 << "Download result for module \"" << module << "\" in device \"" << device
             << "\": " << result;
    return result;
}

} // namespace orv::velmora::system::swdownload
