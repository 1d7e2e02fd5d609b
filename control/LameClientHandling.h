#ifndef KARVEX_CONTROL_LAMECLIENTHANDLING_H
#define KARVEX_CONTROL_LAMECLIENTHANDLING_H

#include "control/LameClient.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::progress
{
class IProgressTracker;
}

namespace orv::velmora::system::swdownload::device
{

class DownloadDeviceList;
class GuardedDownloadDeviceList;
class IDownloadDevice;

/**
 * Waiting for the devices that cannot be updated the moment the service wants them: those
 * not registered yet (discovered on their bus later) and those registered but not ready.
 * Devices are named by identifier text: the name, and "#" with the index when it is not 0.
 * A device whose state cannot be read counts as not ready. The waits poll once a second on
 * the clock service and block the calling thread; none keeps state between calls.
 */
class LameClientHandling
{
public:
    using Names = std::vector<std::string>;
    using Identifiers = std::list<DeviceIdentifier>;
    /// The MOST device id of a registered device, 0 when it is no MOST device.
    using MostDeviceIdLookup = std::function<uint16_t(const orv::common::types::SmartPtr<IDownloadDevice>&)>;

    static const orv::common::logging::Logger log;

    /// In the order of names: every name not in devices or whose device is not ready.
    static void getNotReadyLameClients(const Names& names, const DownloadDeviceList& devices,
                                       Identifiers& out);
    static bool allLameClientsReady(const Names& names, const DownloadDeviceList& devices);
    /// Against a snapshot taken now.
    static bool allLameClientsRegistered(const Names& names, const GuardedDownloadDeviceList& registry);
    /**
     * Polls up to seconds + 1 times, a second apart, with a fresh snapshot each time, until
     * all are registered or the tracker (may be null) reports an abort; false at once for
     * negative seconds. Whether all were registered at the last poll.
     */
    static bool waitForLameClientsToRegister(const Names& names, const GuardedDownloadDeviceList& registry,
                                             int seconds, progress::IProgressTracker* pTracker);
    /// The same for readiness of the listed devices; a device registered later is not seen.
    static bool waitForLameClientsToBeReady(const Names& names, const DownloadDeviceList& devices,
                                            int seconds, progress::IProgressTracker* pTracker);
    /**
     * Waits, and while devices stay not ready asks the user ("Device(s) not ready", 15 s).
     * 0 when all became ready; 16 or 32 when the user gave up; else the answer of the last
     * question, after four questions without a retry answer in a row.
     */
    static int waitForLameClientsInteractive(const Names& names, const DownloadDeviceList& devices,
                                             int seconds, progress::IProgressTracker& tracker);
    /// In identifier order: every listed device that is not ready.
    static void getNotReadyDevices(const DownloadDeviceList& devices, Identifiers& out);
    /// The identifier texts, each followed by one blank.
    static void lameClientsToString(const Identifiers& identifiers, std::string& out);
    /// The HMI's list of the late devices among the listed ones.
    static LameClientList updateLameClientList(const DownloadDeviceList& devices);

    /// How updateLameClientList learns MOST device ids; set once by the start-up that creates
    /// the MOST devices. Without one every device id is 0.
    static void setMostDeviceIdLookup(const MostDeviceIdLookup& lookup);

private:
    static bool isNotReady(IDownloadDevice& device, const DeviceIdentifier& identifier);
};

} // namespace orv::velmora::system::swdownload::device

#endif
