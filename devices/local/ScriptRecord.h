#ifndef KARVEX_DEVICES_LOCAL_SCRIPTRECORD_H
#define KARVEX_DEVICES_LOCAL_SCRIPTRECORD_H

#include <string>

namespace orv::common::logging
{
class Logger;
}
namespace orv::velmora::system::swdownload::checksum
{
class CheckSumData;
}

namespace orv::velmora::system::swdownload::device
{

/// What a script task throws when its bytes are not the ones its record signs.
extern const char* const SCRIPT_CHECKSUM_ERROR;

/**
 * Refuses a script whose record's size leaves one of its checksums out, before anything of it
 * is read, run or handed on: a script's size is taken from the medium when the plan is made and
 * only its checksums are signed. Logs why at level 5 after caller's name, then throws
 * std::runtime_error SCRIPT_CHECKSUM_ERROR. A record without checksums and of size 0 passes.
 */
void checkScriptRecord(const orv::common::logging::Logger& logger, const char* caller,
                       const std::string& source, const checksum::CheckSumData& record);

} // namespace orv::velmora::system::swdownload::device

#endif
