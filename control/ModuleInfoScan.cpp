/*
 * Turns the lines of one information file into calls on the handler and a running hash. A file
 * name waits in pending until the lines after it decide its check: a checksum makes it a hash
 * step, another file name or the end of the scan an ELF step. The signature line ends the scan, so
 * nothing after it is hashed or checked.
 */
#include "control/ModuleInfoScan.h"

#include "control/CheckUtils.h"
#include "metainfo/ModuleInfoReader.h"

#include <strings.h>

namespace orv::velmora::system::swdownload::utils
{

ModuleInfoScan::Result ModuleInfoScan::scan(std::FILE* file, Handler& handler)
{
    Result result;
    std::string pending;
    int firstKey = 0; // 0 none yet, 1 the first was "BinaryVersionFile", 2 another
    uint16_t lineNumber = 0;
    std::string line;
    std::size_t length = 0;
    std::vector<char> buffer;
    while (metainfo::ModuleInfoReader::readLine(file, line, MAX_LINE, length))
    {
        ++lineNumber;
        if (length >= MAX_LINE)
        {
            handler.onLongLine(length, lineNumber);
            continue;
        }
        // The split works on a copy, because the hash takes the line as it was read.
        buffer.assign(line.begin(), line.end());
        buffer.push_back('\0');
        char* pKey = nullptr;
        char* pValue = nullptr;
        if (!metainfo::parseKeyValueLine(buffer.data(), &pKey, &pValue))
        {
            result.sha1 = hashLine(std::move(result.sha1), result.hashOk, line);
            continue;
        }
        const std::string value(pValue);
        // Tested before the line is hashed, so the signature stays out of the text it signs.
        if (strcasecmp(pKey, "Signature") == 0)
        {
            result.signature = decodeBase64Value(value);
            break;
        }
        result.sha1 = hashLine(std::move(result.sha1), result.hashOk, line);
        if (firstKey == 0)
        {
            if (strcasecmp(pKey, "BinaryVersionFile") == 0)
            {
                // With BinaryVersionFile=prog, FileName=prog and then a Checksum, the equal
                // FileName is skipped and prog gets one hash step, not an ELF step as well.
                pending = value.substr(0, MAX_FILE_NAME);
                firstKey = 1;
                continue;
            }
            firstKey = 2;
        }
        if (strcasecmp(pKey, "Checksum") == 0)
        {
            if (pending.empty())
            {
                handler.onChecksumWithoutFile(lineNumber);
                continue;
            }
            const std::string named = pending;
            // Emptied so that the file is not reported again; a second Checksum in a row goes to
            // onChecksumWithoutFile.
            pending.clear();
            firstKey = 2;
            handler.onHashStep(named, decodeHexValue(value), value);
        }
        else if (strcasecmp(pKey, "FileName") == 0)
        {
            const std::string name = value.substr(0, MAX_FILE_NAME);
            if (firstKey == 1)
            {
                firstKey = 2;
                // File names are case-sensitive: "Prog" and "prog" are two files to check.
                if (name == pending)
                {
                    continue;
                }
            }
            if (!pending.empty())
            {
                handler.onElfStep(pending);
            }
            pending = name;
        }
    }
    if (!pending.empty())
    {
        handler.onElfStep(pending);
    }
    return result;
}

} // namespace orv::velmora::system::swdownload::utils
