#pragma once

#include "files/checksum/CheckSumData.h"

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::module
{

/// Kinds of step; 5 to 7 are not assigned.
enum TaskType : int
{
    TASK_TYPE_FLASH = 0,
    TASK_TYPE_COPY_FILE = 1,
    TASK_TYPE_COPY_DIR = 2,
    TASK_TYPE_DELETE_FILE = 3,
    TASK_TYPE_DELETE_DIR = 4,
    TASK_TYPE_PRESCRIPT = 8,
    TASK_TYPE_POSTSCRIPT = 9
};

/// One step of a module update: flash an image, copy or delete a file or directory, or run a
/// script. Script steps carry the script's maximum run time as their time-out.
class UpdateTask
{
public:
    UpdateTask(int type, const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, uint32_t timeOut);

    int getType() const { return m_Type; }
    void setType(int type) { m_Type = type; }
    std::string getSource() const { return m_Source; }
    void setSource(const std::string& source) { m_Source = source; }
    /// Destination path, or the flash target of a flash step.
    std::string getDestination() const { return m_Destination; }
    void setDestination(const std::string& destination) { m_Destination = destination; }
    checksum::CheckSumData getCheckSumData() const { return m_CheckSumData; }
    void setCheckSumData(const checksum::CheckSumData& checkSumData) { m_CheckSumData = checkSumData; }
    uint32_t getTimeOut() const { return m_TimeOut; }
    void setTimeOut(uint32_t timeOut) { m_TimeOut = timeOut; }

private:
    int m_Type;
    std::string m_Source;
    std::string m_Destination;
    checksum::CheckSumData m_CheckSumData;
    uint32_t m_TimeOut;
};

} // namespace orv::velmora::system::swdownload::module
