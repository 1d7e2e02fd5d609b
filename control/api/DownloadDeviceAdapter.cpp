/*
 * Runs the update tasks of a batch of modules on one device and asks how to go on when a task
 * fails. flashModules walks the modules and their tasks in order, and doUpdate maps a task to a
 * device call. An exception from that call goes to askHowToGoOn, whose answer repeats the task,
 * goes on, or ends the module, the device or the whole update. The journal gets a start entry
 * before a module's tasks and a finish entry with the result after them.
 */
#include "control/api/DownloadDeviceAdapter.h"

#include "control/api/progress/DefaultStatusTracker.h"
#include "control/api/DeviceCodes.h"
#include "control/api/PopupWaiter.h"
#include "control/api/ZuruPopupError.h"
#include "control/api/progress/IProgressTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "metainfo/api/module/UpdateTask.h"
#include "platform/common/errors/AssertFatal.h"
#include "platform/common/logging/Logger.h"
#include "state/DownloadJournalWriter.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

using orv::common::logging::Logger;
using orv::common::types::SmartPtr;

namespace
{
const int RESULT_DONE = 2;
const int RESULT_FAILED = 3;
const unsigned POPUP_TIMEOUT_SECONDS = 15;
const int DEFAULT_POPUP_TYPE = 3;

// What the user (or the device's default) chose for one failed task.
int askHowToGoOn(IDefaultDownloadDevice& device, progress::IProgressTracker& tracker,
                 const std::exception& error, const std::string& deviceText, const std::string& moduleKey,
                 int failureCount)
{
    // Used as they are for an ordinary exception; a ZuruPopupError replaces all three with its
    // own.
    int popupType = DEFAULT_POPUP_TYPE;
    int code = 0;
    int detail = 0;
    if (const auto* pPopup = dynamic_cast<const progress::popup::ZuruPopupError*>(&error))
    {
        popupType = pPopup->m_PopupType;
        code = pPopup->m_Code;
        detail = pPopup->m_Detail;
    }
    const unsigned timeout = device.getDeviceOption() ? 0 : POPUP_TIMEOUT_SECONDS;
    int answer = 0;
    // An answer outside the device's mask becomes 0 and the error is shown again: with a mask of
    // 0xC (retry and skip_module), skip_device 0x10 is dropped, while retry 0x4 ends the loop.
    while (answer == 0)
    {
        answer = tracker.showError(error.what(), deviceText, moduleKey, popupType, code, detail, timeout);
        if (answer == progress::PopupWaiter::NO_ANSWER)
        {
            // The device's default is not masked. failureCount holds the earlier failures of this
            // task, 0 at the first, so the device can choose differently after repeated ones.
            answer = device.defaultDownloadRetryCode(failureCount);
        }
        else
        {
            answer &= device.allowedDownloadRetryCodeMask();
        }
    }
    return answer;
}
} // namespace

DownloadDeviceAdapter::DownloadDeviceAdapter(const SmartPtr<IDefaultDownloadDevice>& device)
    : m_Device(device)
{
    // The methods below dereference m_Device without asking, so an adapter needs a device from the
    // start.
    ORV_ASSERT(m_Device);
}

DownloadDeviceAdapter::~DownloadDeviceAdapter() = default;

// Returns skip_all, skip_device or success. success does not mean that all modules went well: one
// that ended with skip_module is marked failed by its own result while the next ones still run.
int DownloadDeviceAdapter::flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                                        progress::IProgressTracker& tracker)
{
    const Logger logger("orv.system.zuru.flashModules");
    logger << 2 << "Do update tasks for device " << m_Device->getDeviceIdentifier().getName() << ":";
    // Carries over from one module to the next.
    int runningCode = DownloadRetryCode::retry;
    for (const SmartPtr<module::ModuleUpdate>& pModule : modules)
    {
        const module::ModuleUpdate::TaskList tasks = pModule->getTasks();
        const module::ModuleIdentifier identity = *pModule;
        const std::string deviceText = m_Device->getDeviceIdentifier().toString();
        const std::string moduleKey = identity.toString();
        std::string displayName = deviceText + "::" + identity.getModuleName();
        if (identity.getModuleType() == module::MODULE_TYPE_BOOTLOADER)
        {
            displayName += " (Bootloader)";
        }
        progress::DefaultStatusTracker status(tracker, displayName);
        journal.writeStart(deviceText, moduleKey);

        bool moduleFailed = false;
        for (const module::UpdateTask& task : tasks)
        {
            logger << 2 << "Task type: " << task.getType();
            logger << 2 << "Task source: " << task.getSource();
            logger << 2 << "Task destination: " << task.getDestination();
            // Counted per task and kept over its retries.
            int failureCount = 0;
            bool again = true;
            while (again)
            {
                again = false;
                int answer = DownloadRetryCode::success;
                try
                {
                    doUpdate(task, status);
                }
                catch (const progress::ZuruAbortedException&)
                {
                    // An abort is not shown as an error. The break leaves only the retry loop;
                    // moduleFailed then ends the task loop, and the result is still recorded
                    // below.
                    logger << 3 << "Update of device " << deviceText << " was aborted by the user.";
                    runningCode = DownloadRetryCode::skip_all;
                    moduleFailed = true;
                    break;
                }
                catch (const std::exception& error)
                {
                    answer = askHowToGoOn(*m_Device, tracker, error, deviceText, moduleKey, failureCount);
                    ++failureCount;
                }
                if (answer == DownloadRetryCode::retry)
                {
                    again = true;
                }
                else if (answer == DownloadRetryCode::success)
                {
                    // Also reached when success was the answer to an error; the next task then
                    // follows.
                    runningCode = DownloadRetryCode::success;
                }
                else
                {
                    // A critical module cannot be skipped alone: skip_module 0x8 or skip_device
                    // 0x10 becomes skip_all 0x20, which ends the run below.
                    runningCode =
                        pModule->isCritical() ? static_cast<int>(DownloadRetryCode::skip_all) : answer;
                    moduleFailed = true;
                }
            }
            // The later tasks of a failed module are left out, a post script among them.
            if (moduleFailed)
            {
                break;
            }
        }

        // A module without tasks counts as done. The result is recorded before the checks that may
        // return, so an aborted module has its finish entry too.
        const int result = moduleFailed ? RESULT_FAILED : RESULT_DONE;
        pModule->setUpdateResult(result);
        journal.writeFinish(deviceText, moduleKey, result);
        status.finish(result);

        // abort_all is reported as skip_all, so callers see one code for the end of the update. An
        // abort noticed here counts even if the module itself succeeded.
        if (tracker.isAborted() || runningCode == DownloadRetryCode::skip_all ||
            runningCode == DownloadRetryCode::abort_all)
        {
            return DownloadRetryCode::skip_all;
        }
        if (runningCode == DownloadRetryCode::skip_device)
        {
            return DownloadRetryCode::skip_device;
        }
    }
    return DownloadRetryCode::success;
}

// Check sum data goes along for flashing, copying and scripts, not for deletions, and only scripts
// get a timeout. Errors leave as exceptions, which flashModules turns into a question.
void DownloadDeviceAdapter::doUpdate(const module::UpdateTask& task, progress::IDownloadStatusTracker& status)
{
    switch (task.getType())
    {
    case module::TASK_TYPE_FLASH:
        m_Device->flash(task.getSource(), task.getDestination(), task.getCheckSumData(), status);
        break;
    case module::TASK_TYPE_COPY_FILE:
        m_Device->fileCopy(task.getSource(), task.getDestination(), task.getCheckSumData(), status);
        break;
    case module::TASK_TYPE_COPY_DIR:
        m_Device->dirCopy(task.getSource(), task.getDestination(), task.getCheckSumData(), status);
        break;
    case module::TASK_TYPE_DELETE_FILE:
        m_Device->fileDelete(task.getSource(), task.getDestination(), status);
        break;
    case module::TASK_TYPE_DELETE_DIR:
        m_Device->dirDelete(task.getSource(), task.getDestination(), status);
        break;
    case module::TASK_TYPE_PRESCRIPT:
    case module::TASK_TYPE_POSTSCRIPT:
        m_Device->runScript(task.getSource(), task.getDestination(), task.getCheckSumData(),
                            static_cast<int>(task.getTimeOut()), status);
        break;
    default:
        Logger("orv.system.zuru.doUpdate") << 5 << "Task type not supported: " << task.getType();
        // flashModules catches this like a failed task, so an unknown type leads to the same
        // popup.
        throw std::runtime_error("task type not supported");
    }
}

// From here on the calls pass straight to the wrapped device; the adapter caches no answer.
DeviceIdentifier DownloadDeviceAdapter::getDeviceIdentifier()
{
    return m_Device->getDeviceIdentifier();
}

int DownloadDeviceAdapter::getDeviceState()
{
    return m_Device->getDeviceState();
}

int DownloadDeviceAdapter::getDownloadType(const module::ModuleIdentifier& module,
                                           const std::string& destination)
{
    return m_Device->getDownloadType(module, destination);
}

uint32_t DownloadDeviceAdapter::getDeviceHwVersion()
{
    return m_Device->getDeviceHwVersion();
}

std::vector<module::ModuleIdentifier> DownloadDeviceAdapter::getCurrentSwVersions()
{
    return m_Device->getCurrentSwVersions();
}

void DownloadDeviceAdapter::setDeviceFlag(bool flag)
{
    m_Device->setDeviceOption(flag);
}

bool DownloadDeviceAdapter::isExternal()
{
    return m_Device->isExternalDevice();
}

} // namespace orv::velmora::system::swdownload::device
