#include "files/checksum/HashesFile.h"

#include "files/FileSystem.h"
#include "files/LinkFreePath.h"
#include "files/NumberText.h"
#include "files/PathUtils.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::checksum
{

using orv::common::logging::endLine;

const char* const HashesFile::FILE_NAME = "hashes.txt";

namespace
{
// Keys in the order they are tested: "CheckSumSize" before "CheckSum", since a line that
// begins with the longer key also begins with the shorter one.
enum Key
{
    FILE_NAME_KEY,
    FILE_SIZE_KEY,
    CHECKSUM_SIZE_KEY,
    CHECKSUM_KEY,
    CHECK_POINT_KEY,
    CHECK_TYPE_KEY,
    NO_KEY
};
const char* const KEY_NAMES[] = {"FileName", "FileSize",   "CheckSumSize",
                                 "CheckSum", "CheckPoint", "CheckType"};

// At most this many characters are skipped looking for the value's opening quote.
constexpr std::string::size_type VALUE_SEARCH_LIMIT = 100;

} // namespace

HashesFile::HashesFile(const std::string& dir, const CheckSumData& record,
                       progress::IDownloadStatusTracker& tracker)
    : m_Logger("orv.system.zuru.checksum"), m_Dir(dir),
      m_DefaultCheckSumSize(utils::toString(record.getCheckSumSize())),
      m_DefaultCheckPoint(utils::toString(record.getCheckPoint())),
      m_DefaultCheckType(utils::toString(int32_t(record.getCheckType())))
{
    CheckSumData listRecord(record);
    read(listRecord, tracker);
}

std::string HashesFile::listPath() const
{
    std::string path = m_Dir + "/" + FILE_NAME;
    utils::FileSystem::collapseSlashes(path);
    return path;
}

void HashesFile::read(CheckSumData& record, progress::IDownloadStatusTracker& tracker)
{
    const std::string path = listPath();
    // Through the reader of medium files: a list on a medium never leads out of it.
    const int list = utils::LinkFreePath::openForReading(path);
    struct stat status = {};
    if (list < 0 || ::fstat(list, &status) != 0)
    {
        if (list >= 0)
        {
            ::close(list);
        }
        throw std::runtime_error("can't read hashes.txt in " + m_Dir);
    }
    record.setFileSize(static_cast<uint64_t>(status.st_size));
    // The list is read, never written: a check after writing would never come, and its entries'
    // checksums would protect the copies by nothing signed. Whatever check the directory's
    // record asks for, the list is compared with it as it is read; only skip reads it unchecked.
    if (record.isCheckWrittenData())
    {
        record.setCheckType(CheckSumData::CheckReadData);
    }
    CheckedFileReader reader(std::make_unique<CheckSumFileStream>(list), record, tracker,
                             progress::ProgressRange(0.0, 0.001), false);
    if (record.isCheckReadData())
    {
        // The list's size comes from the disk, not from the protected record. The reader
        // found every block it has matching; an empty list, or one cut at a block boundary,
        // would still pass unless all of the record's checksums are used.
        if (!record.hasOneBlockPerCheckSum())
        {
            m_Logger << 5 << path << " has " << record.getFileSize() << " bytes in blocks of "
                     << record.getCheckSumSize() << ", its record " << record.getNumberOfCheckSums()
                     << " checksums" << endLine;
            throw std::runtime_error("Checksum Error: " + path + " does not match its record");
        }
    }
    Fields fields;
    startRecord(fields, std::string());
    std::string line;
    while (readLine(reader, line))
    {
        Key key = NO_KEY;
        for (int candidate = FILE_NAME_KEY; candidate < NO_KEY; ++candidate)
        {
            const std::string name = KEY_NAMES[candidate];
            if (equalsNoCase(line.substr(0, name.size()), name))
            {
                key = static_cast<Key>(candidate);
                break;
            }
        }
        if (key == NO_KEY)
        {
            continue;
        }
        const std::string value = parseValue(line);
        switch (key)
        {
        case FILE_NAME_KEY:
            if (!fields.name.empty())
            {
                completeRecord(fields);
            }
            if (!utils::staysInFolder(value))
            {
                throw std::runtime_error("invalid file name in hashes text of " + m_Dir + ": " + value);
            }
            {
                std::string name = m_Dir + value;
                utils::FileSystem::collapseSlashes(name);
                startRecord(fields, name);
            }
            break;
        case FILE_SIZE_KEY:
            fields.fileSize = value;
            break;
        case CHECKSUM_SIZE_KEY:
            fields.checkSumSize = value;
            break;
        case CHECKSUM_KEY:
            fields.checkSums.push_back(value);
            break;
        case CHECK_POINT_KEY:
            fields.checkPoint = value;
            break;
        case CHECK_TYPE_KEY:
            fields.checkType = value;
            break;
        case NO_KEY:
            break;
        }
    }
    if (!fields.name.empty())
    {
        completeRecord(fields);
    }
}

void HashesFile::startRecord(Fields& fields, const std::string& path) const
{
    fields.name = path;
    fields.fileSize.clear();
    fields.checkSums.clear();
    fields.checkSumSize = m_DefaultCheckSumSize;
    fields.checkPoint = m_DefaultCheckPoint;
    fields.checkType = m_DefaultCheckType;
}

void HashesFile::completeRecord(const Fields& fields)
{
    m_Entries.emplace_back(fields.name, CheckSumData(fields.fileSize, fields.checkSums, fields.checkSumSize,
                                                     fields.checkType, fields.checkPoint));
}

bool HashesFile::readLine(CheckedFileReader& reader, std::string& line)
{
    uint64_t size = 1;
    const uint8_t* byte = reader.read(size);
    if (size == 0)
    {
        return false;
    }
    line.clear();
    while (size == 1 && *byte != '\n')
    {
        if (*byte != '\r')
        {
            line += static_cast<char>(*byte);
        }
        size = 1;
        byte = reader.read(size);
    }
    return true;
}

std::string HashesFile::parseValue(const std::string& line)
{
    // The value starts after the first double quote among the first 100 characters (or after
    // those 100 when none is there) and ends before the next quote or at the line's end.
    const std::string::size_type quote = line.find('"');
    const std::string::size_type start =
        quote < VALUE_SEARCH_LIMIT ? quote + 1 : std::min(line.size(), VALUE_SEARCH_LIMIT);
    if (start >= line.size())
    {
        throw std::runtime_error("parse error in hashes text");
    }
    const std::string::size_type end = line.find('"', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool HashesFile::equalsNoCase(const std::string& left, const std::string& right)
{
    if (left.size() != right.size())
    {
        return false;
    }
    for (std::string::size_type i = 0; i < left.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(left[i])) !=
            std::tolower(static_cast<unsigned char>(right[i])))
        {
            return false;
        }
    }
    return true;
}

} // namespace orv::velmora::system::swdownload::checksum
