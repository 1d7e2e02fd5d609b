/*
 * Finds out which devices are not registered or not ready, and blocks the calling thread until
 * they are, the time runs out or the tracker reports an abort. Both waits share one poll loop and
 * differ only in the check they pass to it. The interactive wait repeats the ready wait and asks
 * the user between rounds. The list for the HMI is built separately and takes its device ids from
 * a lookup function that is shared by all callers and guarded by a mutex.
 */
#include "control/LameClientHandling.h"

#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceList.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IDownloadDevice.h"
#include "control/api/progress/IProgressTracker.h"
#include "platform/common/time/Clock.h"
#include "state/ZuruAlive.h"

#include <exception>
#include <mutex>

namespace orv::velmora::system::swdownload::device
{

using orv::common::time::Clock;
using orv::common::types::SmartPtr;
using utils::ZuruAlive;

const orv::common::logging::Logger LameClientHandling::log("orv.system.zuru.device.lameclienthandling");

namespace
{
const uint32_t POLL_MILLIS = 1000;
const unsigned POPUP_TIMEOUT_SECONDS = 15;
const int POPUP_TYPE_DEVICES_NOT_READY = 4;
const int MAX_ATTEMPTS = 3;

std::mutex s_LookupMutex; // guards s_MostDeviceIdLookup
LameClientHandling::MostDeviceIdLookup s_MostDeviceIdLookup;

// The poll loop of both waits.
template <class Check>
bool poll(int seconds, progress::IProgressTracker* pTracker, const char* waitingLine, const Check& check)
{
    // A negative time fails at once, without a single check.
    if (seconds < 0)
    {
        return false;
    }
    bool done = false;
    // The bound is inclusive: with seconds = 3 the check runs up to four times, each failed one
    // followed by a sleep of one second. With 0 there is still one check.
    for (int pollNumber = 0; pollNumber <= seconds; ++pollNumber)
    {
        ZuruAlive::extendDeadline(1);
        done = check();
        // Read after the check, so a wait whose condition is met reports success even if an abort
        // came at the same moment.
        const bool aborted = pTracker != nullptr && pTracker->isAborted();
        if (done || aborted)
        {
            break;
        }
        LameClientHandling::log << 3 << waitingLine;
        Clock::sleepMillis(POLL_MILLIS);
    }
    return done;
}
} // namespace

bool LameClientHandling::isNotReady(IDownloadDevice& device, const DeviceIdentifier& identifier)
{
    // A device whose state can't be read counts as not ready, so one failing device neither ends a
    // wait early nor breaks off the listing of the others. Only exceptions derived from
    // std::exception are caught.
    try
    {
        return device.getDeviceState() == DeviceState::not_ready;
    }
    catch (const std::exception& error)
    {
        log << 4 << "state of device " << identifier.toString() << " can not be read: " << error.what();
        return true;
    }
}

void LameClientHandling::getNotReadyLameClients(const Names& names, const DownloadDeviceList& devices,
                                                Identifiers& out)
{
    out.clear();
    for (const std::string& name : names)
    {
        const DeviceIdentifier identifier(name);
        const SmartPtr<IDownloadDevice> device = devices.getDevice(identifier);
        // A name without a device in the list counts as not ready too, so an unregistered client
        // keeps the ready wait going.
        if (!device || isNotReady(*device, identifier))
        {
            out.push_back(identifier);
        }
    }
}

bool LameClientHandling::allLameClientsReady(const Names& names, const DownloadDeviceList& devices)
{
    Identifiers notReady;
    getNotReadyLameClients(names, devices, notReady);
    return notReady.empty();
}

bool LameClientHandling::allLameClientsRegistered(const Names& names,
                                                  const GuardedDownloadDeviceList& registry)
{
    // Takes a fresh copy on each call; that is how the poll loop notices devices that register
    // during the wait.
    const DownloadDeviceList devices = registry.getDownloadDevices();
    for (const std::string& name : names)
    {
        // Only the presence of the identifier counts here, not the state of the device.
        if (devices.find(DeviceIdentifier(name)) == devices.end())
        {
            return false;
        }
    }
    return true;
}

bool LameClientHandling::waitForLameClientsToRegister(const Names& names,
                                                      const GuardedDownloadDeviceList& registry, int seconds,
                                                      progress::IProgressTracker* pTracker)
{
    return poll(seconds, pTracker, "Waiting for lame clients to register",
                [&] { return allLameClientsRegistered(names, registry); });
}

bool LameClientHandling::waitForLameClientsToBeReady(const Names& names, const DownloadDeviceList& devices,
                                                     int seconds, progress::IProgressTracker* pTracker)
{
    return poll(seconds, pTracker, "Waiting for lame clients to become ready",
                [&] { return allLameClientsReady(names, devices); });
}

// Returns 0 once all clients are ready, otherwise the answer that ended the dialogue. Each round
// waits up to the full time again before the popup appears.
int LameClientHandling::waitForLameClientsInteractive(const Names& names, const DownloadDeviceList& devices,
                                                      int seconds, progress::IProgressTracker& tracker)
{
    int attempts = 0;
    while (true)
    {
        if (waitForLameClientsToBeReady(names, devices, seconds, &tracker))
        {
            return 0;
        }
        Identifiers notReady;
        // Evaluated anew after the wait, so the popup names the devices that are late now.
        getNotReadyLameClients(names, devices, notReady);
        std::string text;
        lameClientsToString(notReady, text);
        log << 4 << "Device(s) not ready"
            << ": " << text;
        const int answer = tracker.showError("Device(s) not ready", "", text, POPUP_TYPE_DEVICES_NOT_READY, 0,
                                             0, POPUP_TIMEOUT_SECONDS);
        log << 3 << "waitForLameClientsInteractive"
            << "(): Retry code: " << answer;
        if (answer == DownloadRetryCode::skip_device || answer == DownloadRetryCode::skip_all)
        {
            return answer;
        }
        if (answer == DownloadRetryCode::retry)
        {
            // A retry starts the count afresh, so a user may retry without limit.
            attempts = 0;
        }
        // Limits answers that are neither skip nor retry: without a retry, the counter goes 1, 2,
        // 3 and the fourth such answer is returned. After a retry it already stands at 1, so the
        // third one is.
        if (++attempts > MAX_ATTEMPTS)
        {
            return answer;
        }
    }
}

void LameClientHandling::getNotReadyDevices(const DownloadDeviceList& devices, Identifiers& out)
{
    out.clear();
    for (const auto& [identifier, device] : devices)
    {
        // Unlike the search by name, this skips entries without a device.
        if (device && isNotReady(*device, identifier))
        {
            out.push_back(identifier);
        }
    }
}

void LameClientHandling::lameClientsToString(const Identifiers& identifiers, std::string& out)
{
    out.clear();
    for (const DeviceIdentifier& identifier : identifiers)
    {
        out += identifier.toString() + " ";
    }
}

LameClientList LameClientHandling::updateLameClientList(const DownloadDeviceList& devices)
{
    // The lookup is copied under the lock and called after its release, so a slow lookup holds up
    // nobody and may itself call setMostDeviceIdLookup without a deadlock.
    MostDeviceIdLookup lookup;
    {
        std::lock_guard<std::mutex> lock(s_LookupMutex);
        lookup = s_MostDeviceIdLookup;
    }
    LameClientList list(new std::vector<SmartPtr<LameClient>>());
    for (const auto& [identifier, device] : devices)
    {
        if (device && isNotReady(*device, identifier))
        {
            // With no lookup set, devices are still listed, with id 0.
            const uint32_t deviceId = lookup ? lookup(device) : 0;
            list->push_back(SmartPtr<LameClient>(
                new LameClient{SmartPtr<std::string>(new std::string(identifier.toString())), deviceId}));
        }
    }
    return list;
}

void LameClientHandling::setMostDeviceIdLookup(const MostDeviceIdLookup& lookup)
{
    // Replaces the lookup for later lists; a list being built keeps the copy it took.
    std::lock_guard<std::mutex> lock(s_LookupMutex);
    s_MostDeviceIdLookup = lookup;
}

} // namespace orv::velmora::system::swdownload::device
