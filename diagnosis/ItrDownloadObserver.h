#ifndef KARVEX_DIAGNOSIS_ITRDOWNLOADOBSERVER_H
#define KARVEX_DIAGNOSIS_ITRDOWNLOADOBSERVER_H

#include "control/api/ICheckObserver.h"

#include <cstdint>
#include <string>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * Reports the outcome of the checks after a start of the service as a system report
 * (event 0x0704001A): one error text per category (0 devices, 1 software, 2 signatures,
 * 3 integrity). A report goes out at every error, and at every check report once all four
 * categories have been reported at least once. Runs on the check worker only, one call at a
 * time, so it holds no lock.
 */
class ItrDownloadObserver : public observers::ICheckObserver
{
public:
    static constexpr int CATEGORIES = 4;

    /// Registers with the observer registry; the report goes through the process's client
    /// (pClient null) or the given one.
    explicit ItrDownloadObserver(orv::communication::ICommunicationClient* pClient = nullptr);
    ~ItrDownloadObserver() override;
    ItrDownloadObserver(const ItrDownloadObserver&) = delete;
    ItrDownloadObserver& operator=(const ItrDownloadObserver&) = delete;

    void onIncompatibleDevices(const std::vector<DeviceChangeEntry>& devices) override;
    void onIncompatibleModules(const std::vector<IncompatibleModuleEntry>& modules) override;
    void onIntegrityCheckResult(const IntegrityCheckResult& result) override;

private:
    void setError(int category, const std::string& text);
    void setOk(int category);
    void sendReport();

    orv::communication::ICommunicationClient* const m_pClient;
    uint8_t m_ReceivedMask;
    std::string m_Categories[CATEGORIES];
    std::string m_ErrorTexts[CATEGORIES];
};

} // namespace orv::velmora::system::swdownload::utils

#endif
