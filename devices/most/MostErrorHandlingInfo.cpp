/*
 * Hands one error over between threads: setError overwrites the slot and marks it as new,
 * fetchError copies it out and marks it as taken. Both hold the instance's mutex for the whole
 * call, so a reader gets the values of a single error and not a mix of two.
 */
#include "devices/most/MostErrorHandlingInfo.h"

#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::system::swdownload::device::most
{

using orv::common::system::MutexGuard;

std::atomic<uint32_t> MostErrorHandlingInfo::s_ErrorInstanceCounter{0};

// The slot starts as fetched, so a fetch before the first setError returns false with instance
// number 0.
MostErrorHandlingInfo::MostErrorHandlingInfo()
    : m_ErrorInstance(0), m_Mutex(), m_Fetched(true), m_ErrMsg(), m_PopupType(0), m_Code(0), m_Detail(0),
      m_AbortDownload(false), m_TriggerUnlock(false)
{
}

MostErrorHandlingInfo::~MostErrorHandlingInfo() = default;

void MostErrorHandlingInfo::setError(const std::string& errMsg, uint32_t popupType, uint32_t code,
                                     uint32_t detail, bool abortDownload, bool triggerUnlock)
{
    MutexGuard guard(m_Mutex);
    m_Fetched = false;
    // Atomic because all objects share the counter while each locks only its own mutex.
    m_ErrorInstance = ++s_ErrorInstanceCounter;
    m_ErrMsg = errMsg;
    m_PopupType = popupType;
    m_Code = code;
    m_Detail = detail;
    m_AbortDownload = abortDownload;
    m_TriggerUnlock = triggerUnlock;
}

bool MostErrorHandlingInfo::fetchError(uint32_t& errorInstance, std::string& errMsg, uint32_t& popupType,
                                       uint32_t& code, uint32_t& detail, bool& abortDownload,
                                       bool& triggerUnlock)
{
    MutexGuard guard(m_Mutex);
    // Read before the flag is set: after one setError the first fetch returns true, the second
    // false with the same values.
    const bool wasFetched = m_Fetched;
    m_Fetched = true;
    errorInstance = m_ErrorInstance;
    errMsg = m_ErrMsg;
    popupType = m_PopupType;
    code = m_Code;
    detail = m_Detail;
    abortDownload = m_AbortDownload;
    triggerUnlock = m_TriggerUnlock;
    return !wasFetched;
}

} // namespace orv::velmora::system::swdownload::device::most
