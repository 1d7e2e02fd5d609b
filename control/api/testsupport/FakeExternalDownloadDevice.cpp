/*
 * Plays an external download device whose answers a test scripts from outside. The setters store
 * the module result, retry code and download type under one mutex; flashModules and
 * getDownloadType read them under the same mutex, and the flash log grows there too, so a test
 * thread may change or read them while another thread flashes. Name, bus kind and installed
 * modules are fixed at construction and need no lock.
 */
#include "control/api/testsupport/FakeExternalDownloadDevice.h"

#include "control/api/DeviceCodes.h"
#include "metainfo/api/module/ModuleUpdate.h"

namespace orv::velmora::system::swdownload::device::test
{

FakeExternalDownloadDevice::FakeExternalDownloadDevice(const std::string& name, int busKind,
                                                       const std::vector<module::ModuleIdentifier>& installed)
    : m_Identifier(name), m_BusKind(busKind), m_Installed(installed), m_ModuleResult(2),
      m_RetryCode(DownloadRetryCode::success), m_DownloadType(DownloadType::application)
{
}

void FakeExternalDownloadDevice::setResults(int moduleResult, int retryCode)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ModuleResult = moduleResult;
    m_RetryCode = retryCode;
}

void FakeExternalDownloadDevice::setDownloadType(int type)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DownloadType = type;
}

std::vector<std::string> FakeExternalDownloadDevice::getFlashCalls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FlashCalls;
}

int FakeExternalDownloadDevice::flashModules(const ModuleList& modules, DownloadJournalWriter&,
                                             progress::IProgressTracker&)
{
    // Held over the whole batch, so that a setResults call from another thread cannot give half of
    // the modules another result.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::string keys;
    for (const auto& pModule : modules)
    {
        keys += (keys.empty() ? "" : " ") + pModule->toString();
        pModule->setUpdateResult(m_ModuleResult);
    }
    // An empty module list is logged as well, as an empty string, so the number of entries equals
    // the number of calls.
    m_FlashCalls.push_back(keys);
    return m_RetryCode;
}

int FakeExternalDownloadDevice::getDownloadType(const module::ModuleIdentifier&, const std::string&)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_DownloadType;
}

ExternalDeviceInfo FakeExternalDownloadDevice::getExternalDeviceInfo()
{
    return ExternalDeviceInfo(m_Identifier, static_cast<uint32_t>(m_BusKind), m_Installed);
}

} // namespace orv::velmora::system::swdownload::device::test
