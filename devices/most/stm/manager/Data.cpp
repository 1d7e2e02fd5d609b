/*
 * Holds what the manager's machine bases its branches on: the requested mode, the last reported
 * device state, the retry status and the devices waiting for the slot, in order of arrival. The
 * predicates only compare these values and change nothing. Taking a request is a two-step affair:
 * isDownloadRequestQueueEmpty() first, then popDownloadRequest(), each under its own lock.
 */
#include "devices/most/stm/manager/Data.h"

#include "devices/most/MostDevice.h"
#include "devices/most/api/MostEventNames.h"

#include <string>

namespace orv::velmora::system::swdownload::device::most::stm::manager
{

namespace
{
// Serves the log line of isAcceptableState(); a mode without a case, such as 4, still appears
// there as its number.
std::string modeText(uint8_t mode)
{
    switch (mode)
    {
    case 0:
        return "Normal operation";
    case 1:
        return "Download mode";
    case 2:
        return "Download available";
    case 3:
        return "Download aborted";
    case 7:
        return "Start application";
    case 8:
        return "Start navigation download";
    case 0xFF:
        return "None";
    default:
        return "Unknown MOST control command: " + std::to_string(mode);
    }
}
} // namespace

// Mode and state start as NONE (0xFF), so the mode, rebooting and acceptable-state checks all fail
// until real values are set.
Data::Data(IManagerActions* pManager)
    : m_Logger("orv.system.zuru.device.most.mgr"), m_pManager(pManager), m_Devices(), m_QueueMutex(),
      m_DownloadRequests(), m_DeviceKnown(false), m_DownloadModeActive(false), m_ReadyForReboot(1),
      m_pTracker(nullptr), m_AutoRetriesDone(0), m_DownloadModeRequested(false), m_RequestedMode(NONE),
      m_LastDeviceState(NONE)
{
}

Data::~Data() = default;

bool Data::isLastDeviceStateRebooting() const
{
    return m_LastDeviceState == 5;
}

bool Data::isRequestedModeNormalOperation() const
{
    return m_RequestedMode == 0 || m_RequestedMode == 7;
}

bool Data::isRequestedModeDownloadMode() const
{
    return m_RequestedMode == 1;
}

bool Data::isAnyDeviceRetryPending()
{
    return m_DownloadModeRequested && m_Devices.isAnyDeviceRetryPending();
}

bool Data::haveAllDevicesReportedBack()
{
    return m_Devices.haveAllDevicesReportedBack();
}

bool Data::isAcceptableState() const
{
    // Each atomic is read once, so the decision and the log line agree even if another thread
    // writes meanwhile. Example: mode 7 with state 2 gives yes, mode 7 with state 1 gives no; a
    // mode of NONE accepts no state.
    const uint8_t state = m_LastDeviceState;
    const uint8_t mode = m_RequestedMode;
    bool acceptable = false;
    if (mode == 1)
    {
        acceptable = state == 1 || state == 2;
    }
    else if (mode == 0 || mode == 7)
    {
        acceptable = state == 0 || state == 2;
    }
    m_Logger << 1 << "isAcceptableState(state=" << orv::carcom::mostswdl::downloadStateToString(state)
             << ",mode=" << modeText(mode) << "): " << (acceptable ? "yes" : "no");
    return acceptable;
}

void Data::addDevice(const MostDeviceCollection::DevicePtr& device)
{
    m_Devices.addDevice({device->getDeviceIdentifier(), device});
}

void Data::addDownloadRequest(const DeviceIdentifier& device)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_DownloadRequests.push_back(device);
}

DeviceIdentifier Data::popDownloadRequest()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // Copied before pop_front(), which destroys the element that front() refers to.
    const DeviceIdentifier first = m_DownloadRequests.front();
    m_DownloadRequests.pop_front();
    return first;
}

bool Data::isDownloadRequestQueueEmpty() const
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    const bool empty = m_DownloadRequests.empty();
    m_Logger << 2 << "Data::isDownloadRequestQueueEmpty(): download request queue is" << (empty ? "" : " not")
             << " empty";
    return empty;
}

} // namespace orv::velmora::system::swdownload::device::most::stm::manager
