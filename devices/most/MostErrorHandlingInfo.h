#ifndef KARVEX_DEVICES_MOST_MOSTERRORHANDLINGINFO_H
#define KARVEX_DEVICES_MOST_MOSTERRORHANDLINGINFO_H

#include "platform/common/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::device::most
{

/**
 * A one-slot mailbox for an error a MOST device must act on later on its update thread:
 * a newer error replaces one not fetched yet; a fetch returns true once per stored error.
 */
class MostErrorHandlingInfo
{
public:
    MostErrorHandlingInfo();
    virtual ~MostErrorHandlingInfo();
    MostErrorHandlingInfo(const MostErrorHandlingInfo&) = delete;
    MostErrorHandlingInfo& operator=(const MostErrorHandlingInfo&) = delete;

    void setError(const std::string& errMsg, uint32_t popupType, uint32_t code, uint32_t detail,
                  bool abortDownload, bool triggerUnlock);
    /// Fills every out value in any case; true when the stored error had not been fetched.
    bool fetchError(uint32_t& errorInstance, std::string& errMsg, uint32_t& popupType, uint32_t& code,
                    uint32_t& detail, bool& abortDownload, bool& triggerUnlock);

private:
    // Numbers the stored errors of all instances, from 1.
    static std::atomic<uint32_t> s_ErrorInstanceCounter;

    uint32_t m_ErrorInstance; // guarded by m_Mutex, as every field below
    orv::common::system::Mutex m_Mutex;
    bool m_Fetched;
    std::string m_ErrMsg;
    uint32_t m_PopupType;
    uint32_t m_Code;
    uint32_t m_Detail;
    bool m_AbortDownload;
    bool m_TriggerUnlock;
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
