/*
 * Builds one update step by storing copies of the given values; type, paths and time-out are taken
 * as they are, without checks.
 */
#include "metainfo/api/module/UpdateTask.h"

namespace orv::velmora::system::swdownload::module
{

UpdateTask::UpdateTask(int type, const std::string& source, const std::string& destination,
                       const checksum::CheckSumData& checkSumData, uint32_t timeOut)
    : m_Type(type), m_Source(source), m_Destination(destination), m_CheckSumData(checkSumData),
      m_TimeOut(timeOut)
{
}

} // namespace orv::velmora::system::swdownload::module
