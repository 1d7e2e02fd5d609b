/*
 * Compares the external devices present now with those in the stored device table and hands the
 * differences to the registered observers. Three passes fill one list: devices found only in the
 * system, devices found only in the table, and devices in both, whose modules are then compared.
 * For the last pass the device itself is asked for its software versions, and a device that fails
 * to answer becomes an entry of its own kind. A single notification closes the run, even when the
 * list is empty.
 */
#include "control/CheckFunctions.h"
#include "control/IDownloadManagerView.h"
#include "control/ObserverRegistry.h"
#include "control/api/ExternalDeviceInfoList.h"
#include "foundation/TextUtils.h"
#include "state/api/ServicePaths.h"

#include <exception>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
const char* const P = "checkForIncompatibleDevices";

// The version takes no part, so a module whose version changed still counts as the same module and
// shows up as a version difference, not as one missing and one extra.
bool sameModule(const module::ModuleIdentifier& a, const module::ModuleIdentifier& b)
{
    return a.getModuleName() == b.getModuleName() && a.getModuleType() == b.getModuleType() &&
           a.getHardwareIndex() == b.getHardwareIndex();
}
} // namespace

void CheckFunctions::checkForIncompatibleDevices()
{
    m_Logger << 2 << P << " entered";
    const device::DownloadDeviceList snapshot = m_DownloadManager.getDownloadDevices();
    const device::ExternalDeviceInfoList present = snapshot.getExternalDeviceInfoList();
    // Level of the closing summary line: a new or changed device raises it to 4, a removal alone
    // leaves it at 3.
    int summaryLevel = 3;

    // Held to the end, observers included, so the table cannot be rewritten meanwhile.
    std::lock_guard<std::mutex> tableLock(m_DownloadManager.getDeviceTableMutex());
    const device::ExternalDeviceInfoList stored(api::getDeviceTablePath());
    std::vector<DeviceChangeEntry> changes;

    for (const device::ExternalDeviceInfo& info : present)
    {
        if (stored.find(info.getIdentifier()) == stored.end())
        {
            summaryLevel = 4;
            m_Logger << 4 << "new device detected: " << info.getIdentifier().toString();
            // Only the low eight bits of the bus kind go into the entry, so 0x102 would become
            // 0x02.
            changes.push_back({info.getIdentifier(), static_cast<uint8_t>(info.getBusKind() & 0xFF),
                               DeviceChangeEntry::NEW, 0});
        }
    }
    for (const device::ExternalDeviceInfo& info : stored)
    {
        if (present.find(info.getIdentifier()) == present.end())
        {
            m_Logger << 3 << "device removal detected: " << info.getIdentifier().toString();
            changes.push_back({info.getIdentifier(), static_cast<uint8_t>(info.getBusKind() & 0xFF),
                               DeviceChangeEntry::LOST, 0});
        }
    }
    for (const device::ExternalDeviceInfo& storedInfo : stored)
    {
        const auto current = present.find(storedInfo.getIdentifier());
        if (current == present.end())
        {
            continue;
        }
        const std::string deviceText = storedInfo.getIdentifier().toString();
        const auto registered = snapshot.find(storedInfo.getIdentifier());
        if (registered == snapshot.end())
        {
            m_Logger << 1 << P << ": skip unknown device " << deviceText;
            continue;
        }
        if (!registered->second)
        {
            m_Logger << 1 << P << ": skip unimplemented device " << deviceText;
            continue;
        }
        // Starts without module flags. The steps below add flags or switch the kind to UNREADABLE,
        // and an entry left untouched is not reported.
        DeviceChangeEntry entry{current->getIdentifier(), static_cast<uint8_t>(current->getBusKind() & 0xFF),
                                DeviceChangeEntry::MODULES_DIFFER, 0};
        std::vector<module::ModuleIdentifier> reported;
        bool readable = true;
        try
        {
            reported = registered->second->getCurrentSwVersions();
        }
        catch (const std::exception&)
        {
            entry.changeKind = DeviceChangeEntry::UNREADABLE;
            readable = false;
        }
        if (readable)
        {
            try
            {
                // One mark per reported module. With A at 5 and B at 2 stored, and A at 3 and C at
                // 1 reported, A sets LOWER_VERSION, B sets MODULE_MISSING and the unmarked C sets
                // MODULE_EXTRA, all in one entry.
                std::vector<bool> matched(reported.size(), false);
                for (const module::ModuleIdentifier& storedModule : storedInfo.getModules())
                {
                    std::size_t i = 0;
                    // Stops at the first match, so if a device reports the same identity twice,
                    // the second one is never marked and counts as extra.
                    while (i < reported.size() && !sameModule(reported[i], storedModule))
                    {
                        ++i;
                    }
                    if (i == reported.size())
                    {
                        entry.moduleChanges |= DeviceChangeEntry::MODULE_MISSING;
                        continue;
                    }
                    if (reported[i].getVersion() != storedModule.getVersion())
                    {
                        entry.moduleChanges |= reported[i].getVersion() < storedModule.getVersion()
                                                   ? DeviceChangeEntry::LOWER_VERSION
                                                   : DeviceChangeEntry::HIGHER_VERSION;
                    }
                    // Two stored modules that fit the same reported one are only logged; no flag
                    // is set for that.
                    if (matched[i])
                    {
                        m_Logger << 1 << P << ": " << deviceText << "-"
                                 << static_cast<unsigned>(reported[i].getHardwareIndex()) << "("
                                 << reported[i].getModuleName() << "-"
                                 << static_cast<int32_t>(reported[i].getModuleType()) << ")"
                                 << " double referred module";
                    }
                    matched[i] = true;
                }
                for (std::size_t i = 0; i < matched.size(); ++i)
                {
                    if (!matched[i])
                    {
                        entry.moduleChanges |= DeviceChangeEntry::MODULE_EXTRA;
                        // The flag says only that there is at least one extra module, so the first
                        // hit is enough.
                        break;
                    }
                }
            }
            catch (const std::exception&)
            {
                // The flags found so far stand.
            }
        }
        // An UNREADABLE entry has no module flags, so the kind has to be tested as well or the
        // entry would be dropped.
        if (entry.changeKind != DeviceChangeEntry::MODULES_DIFFER || entry.moduleChanges != 0)
        {
            summaryLevel = 4;
            m_Logger << 4 << "changed device detected: " << deviceText;
            changes.push_back(entry);
        }
    }

    m_Logger << summaryLevel << P << ": calling observers with list of " << changes.size() << " entr"
             << utils::pluralEnding(changes.size(), "y", "ies") << " (" << stored.size() << " entr"
             << utils::pluralEnding(stored.size(), "y", "ies") << " stored"
             << ", " << present.size() << " device" << utils::pluralEnding(present.size())
             << " found in system)";
    // The table mutex is still held here and std::mutex is not recursive, so an observer must not
    // lock it again on this thread.
    m_ObserverRegistry->notifyIncompatibleDevices(changes);
    m_Logger << 2 << P << ": normal exit";
}

} // namespace orv::velmora::system::swdownload::utils
