/*
 * Decides whether the current download plan can be flashed as selected, and returns at the first
 * fault. It walks the devices, their modules and the modules' tasks, checking required components
 * on the way and collecting address and size findings in a DeviceState. Findings that depend on
 * the boot table are judged only after a device's last module, because the boot table module may
 * come anywhere in the list. Only the final success path sets downloadAllowed, so the caller has
 * to pass it in as false.
 */
#include "control/CheckFunctions.h"
#include "control/CheckUtils.h"
#include "control/IDownloadManagerView.h"
#include "control/api/DownloadDeviceAdapter.h"
#include "control/api/FlashDevice.h"
#include "metainfo/DownloadPlan.h"
#include "metainfo/api/Definitions.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "state/ZuruAlive.h"

#include <exception>
#include <limits>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
const char* const P = "checkConsistency";
constexpr uint32_t AREA_BOOTLOADER = 7;
constexpr uint32_t AREA_BOOT_TABLE = 8;

enum Result : int32_t
{
    CONSISTENT = 1,
    INCONSISTENT = 2,
    NOT_ENOUGH_SPACE = 0x100,
    COMPONENT_MISSING = 0x2000
};

// What one device's check found so far.
struct DeviceState
{
    std::string oversizeName;
    uint32_t oversizeSize = 0;
    bool bootloaderSelected = false;
    bool bootTableSelected = false;
    bool bootTableMoved = false;
    std::vector<std::pair<module::ModuleUpdate::Ptr, std::string>> movedModules; // with their module context
};

// Null for a device that is not behind an adapter, an adapter without a device, or a device of
// another kind. The caller then skips the address and size checks but still checks required
// components.
device::FlashDevice* asFlashDevice(const device::DownloadDeviceList::DevicePtr& pDevice)
{
    auto* pAdapter = dynamic_cast<device::DownloadDeviceAdapter*>(pDevice.get());
    if (pAdapter == nullptr || pAdapter->getDevice() == nullptr)
    {
        return nullptr;
    }
    return dynamic_cast<device::FlashDevice*>(pAdapter->getDevice());
}
} // namespace

int32_t CheckFunctions::checkConsistency(IDownloadManagerView& manager, orv::common::logging::Logger& logger,
                                         bool& downloadAllowed, std::string& moduleName,
                                         int32_t& requiredSize)
{
    const schedule::DownloadPlan plan = manager.getCurrentDownloadPlan();
    const device::DownloadDeviceList devices = manager.getDownloadDevices();
    logger << 2 << P << " entered";

    for (auto devicePlan = plan.devicePlansBegin(); devicePlan != plan.devicePlansEnd(); ++devicePlan)
    {
        const std::string deviceName = devicePlan->first.toString();
        const auto registered = devices.find(devicePlan->first);
        // A device that is not registered, or has no implementation, is skipped and does not block
        // the download; a plan made up only of such devices comes out as CONSISTENT.
        if (registered == devices.end())
        {
            logger << 1 << P << ": skip unknown device " << deviceName;
            continue;
        }
        if (!registered->second)
        {
            logger << 1 << P << ": skip unimplemented device " << deviceName;
            continue;
        }
        device::FlashDevice* pFlash = asFlashDevice(registered->second);
        // Declared outside the try so that the handler can name the device, module or task being
        // looked at.
        std::string context = deviceName;
        try
        {
            // Fresh for each device: a boot table selected on one device must not excuse findings
            // on another.
            DeviceState state;
            const schedule::DeviceDownloadPlan& modules = devicePlan->second;
            for (auto it = modules.modulesBegin(); it != modules.modulesEnd(); ++it)
            {
                const module::ModuleUpdate::Ptr pModule = *it;
                if (!pModule)
                {
                    continue;
                }
                const std::string moduleContext = joinNames(deviceName, pModule->getModuleName());
                context = moduleContext;
                // Only a selected module needs its component; an unselected one still has its
                // tasks examined below, since its address may change with the boot table.
                if (pModule->isSelected())
                {
                    const module::ModuleUpdate::Ptr pComponent = pModule->getDependency();
                    // Two shared objects serve as markers and are compared by address: None means
                    // nothing is required, NotPresent that the component is missing. A null
                    // pointer counts as missing too, and the log then names the dependent module,
                    // as there is no component to name.
                    if (pComponent.get() != module::ModuleUpdate::None.get())
                    {
                        if (pComponent.get() == module::ModuleUpdate::NotPresent.get() || !pComponent)
                        {
                            const module::ModuleUpdate& named = pComponent ? *pComponent : *pModule;
                            logger << 3 << "checkConsistency: " << named.getModuleName() << " : "
                                   << named.getVersion()
                                   << ": required component not available and not in update container!";
                            return COMPONENT_MISSING;
                        }
                        if (!pComponent->isSelected())
                        {
                            logger << 3 << "checkConsistency: " << pComponent->getModuleName() << " : "
                                   << pComponent->getVersion() << ": required component not selected!";
                            return COMPONENT_MISSING;
                        }
                        logger << 1 << "checkConsistency: " << pComponent->getModuleName() << " : "
                               << pComponent->getVersion()
                               << ": required component available and selected (ok)";
                    }
                }
                for (const module::UpdateTask& task : pModule->getTasks())
                {
                    const std::string taskContext = joinNames(moduleContext, task.getSource());
                    context = taskContext;
                    // Only a numeric destination on a flash device is an address that can be
                    // compared with an image area.
                    if (!isNumeric(task.getDestination()) || pFlash == nullptr)
                    {
                        continue;
                    }
                    const uint32_t address = definitions::toUnsigned(task.getDestination());
                    uint32_t areaType = 0;
                    uint32_t start = 0;
                    uint32_t size = 0;
                    if (!pFlash->getImageArea(pModule->getModuleName(), areaType, start, size))
                    {
                        logger << 5 << P << ": " << quote(taskContext) << " - get image area failed";
                        return INCONSISTENT;
                    }
                    if (areaType == AREA_BOOTLOADER)
                    {
                        state.bootloaderSelected = pModule->isSelected();
                        // The bootloader address is judged at once: unlike an ordinary image, a
                        // selected bootloader away from its area's start is refused even with a
                        // new boot table.
                        if (pModule->isSelected() && address != start)
                        {
                            logger << 5 << P << ": going to flash " << quote(taskContext)
                                   << " at wrong address!";
                            return INCONSISTENT;
                        }
                    }
                    else if (areaType == AREA_BOOT_TABLE)
                    {
                        state.bootTableSelected = pModule->isSelected();
                        state.bootTableMoved = address != start;
                    }
                    else if (address != start)
                    {
                        state.movedModules.emplace_back(pModule, moduleContext);
                    }
                    const uint64_t fileSize = task.getCheckSumData().getFileSize();
                    // An image that exactly fills its area fits: with size 0x20000, a file of
                    // 0x20000 bytes passes and one of 0x20001 is noted.
                    if (fileSize > size && state.oversizeName.empty())
                    {
                        state.oversizeName = taskContext;
                        // Clamped, since a plain cast would drop the high bits: 0x100000010 bytes
                        // would be kept as 16.
                        state.oversizeSize = fileSize > std::numeric_limits<uint32_t>::max()
                                                 ? std::numeric_limits<uint32_t>::max()
                                                 : static_cast<uint32_t>(fileSize);
                        logger << 2 << P << ": not enough space to flash " << quote(state.oversizeName)
                               << " but might be ok if boottable is updated";
                    }
                }
            }
            context = deviceName;
            // A selected boot table lets the oversize finding pass, as the areas may change with
            // it; the size is not compared again in this function.
            if (!state.bootTableSelected && !state.oversizeName.empty())
            {
                moduleName = state.oversizeName;
                requiredSize = static_cast<int32_t>(state.oversizeSize);
                logger << 4 << P << ": not enough space to flash " << quote(state.oversizeName)
                       << " while not updating boot table";
                return NOT_ENOUGH_SPACE;
            }
            // Moving the boot table takes both modules. Both selected passes, neither selected
            // passes this step, and either one alone is INCONSISTENT.
            if (state.bootTableMoved)
            {
                if (!state.bootTableSelected && state.bootloaderSelected)
                {
                    logger << 4 << P
                           << ": Boottable address is different and bootloader is going to be updated, but "
                              "boottable "
                              "module is not selected!";
                    return INCONSISTENT;
                }
                if (state.bootTableSelected && !state.bootloaderSelected)
                {
                    logger << 4 << P
                           << ": Boottable is going to be moved at another address without updating the "
                              "bootloader!";
                    return INCONSISTENT;
                }
            }
            // A moved module and the boot table must be selected together or not at all. Say a
            // module's area starts at 0x30000 and the plan puts it at 0x40000: with only the table
            // selected the image would not follow the move, and with only the image selected it
            // would land away from the area's start.
            for (const auto& moved : state.movedModules)
            {
                if (!moved.first->isSelected() && state.bootTableSelected)
                {
                    logger << 4 << P << ": address is changing for " << quote(moved.second)
                           << ", but module is not selected!";
                    return INCONSISTENT;
                }
                if (moved.first->isSelected() && !state.bootTableSelected)
                {
                    logger << 4 << P << ": going to flash " << quote(moved.second)
                           << " at different address, while not updating boot table";
                    return INCONSISTENT;
                }
            }
        }
        catch (const std::exception& e)
        {
            logger << 4 << P << ": exception " << quote(e.what()) << " when checking " << quote(context);
            // A standard exception counts as a fault, so a device whose check broke off does not
            // let the download through.
            return INCONSISTENT;
        }
    }
    logger << 2 << P << ": no inconsistency discovered";
    downloadAllowed = true;
    return CONSISTENT;
}

} // namespace orv::velmora::system::swdownload::utils
