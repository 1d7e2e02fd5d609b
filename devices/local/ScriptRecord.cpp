/*
 * Compares a script record's file size with its checksum count through hasOneBlockPerCheckSum and
 * stops the calling task with an exception when they do not fit.
 */
#include "devices/local/ScriptRecord.h"

#include "files/checksum/CheckSumData.h"
#include "platform/common/logging/Logger.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

const char* const SCRIPT_CHECKSUM_ERROR = "Executing script failed : Invalid checksum";

void checkScriptRecord(const orv::common::logging::Logger& logger, const char* caller,
                       const std::string& source, const checksum::CheckSumData& record)
{
    if (!record.hasOneBlockPerCheckSum())
    {
        // The exception text is fixed, so only this log line names the source and both numbers.
        logger << 5 << caller << ": " << source << " of " << record.getFileSize()
               << " bytes does not cover its " << record.getNumberOfCheckSums() << " checksums";
        throw std::runtime_error(SCRIPT_CHECKSUM_ERROR);
    }
}

} // namespace orv::velmora::system::swdownload::device
