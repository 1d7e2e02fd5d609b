#ifndef KARVEX_CONTROL_API_PROGRESS_IPROGRESSTRACKER_H
#define KARVEX_CONTROL_API_PROGRESS_IPROGRESSTRACKER_H

#include "platform/common/types/SmartPtr.h"

#include <string>

namespace orv::velmora::system::swdownload::progress
{

/// The receiver of everything an update reports: downloads, modules, errors and popups, the abort.
class IProgressTracker
{
public:
    /// The retry code showError answers when nobody answered in time; the caller then takes
    /// the device's default.
    static constexpr int NO_ANSWER = 0x8000;

    virtual ~IProgressTracker() = default;

    virtual void startDownload(int moduleCount, bool customerUpdate) = 0;
    /// A download that continues after a restart, with the counts reached before it.
    virtual void startDownload(int succeededModules, int failedModules, int moduleCount,
                               bool customerUpdate) = 0;
    virtual void startModuleUpdate(const std::string& module) = 0;
    virtual void updateModuleProgress(const std::string& module, double percent) = 0;
    virtual void finishModuleUpdate(const std::string& module, int result) = 0;
    virtual void finishDownload() = 0;
    virtual void requestBackDocumentation() = 0;
    virtual void requestRestart() = 0;
    /// An error popup; blocks until the user answers or the time runs out. The retry code chosen.
    virtual int showError(const std::string& description, const std::string& device,
                          const std::string& module, int popupType, int errorCode, int errorCodeDetailed,
                          unsigned timeoutSeconds) = 0;
    /// An information popup; blocks until the user acknowledges it.
    virtual void showError(const std::string& message1, const std::string& message2, int popupType,
                           int errorCode, int errorCodeDetailed) = 0;
    virtual bool isAborted() = 0;
    virtual bool isCompletionDeferred() = 0;
    virtual std::string getCurrentModule() = 0;
    virtual int getStartedModuleCount() = 0;
    virtual int getModuleCount() = 0;
    virtual int getSucceededModuleCount() = 0;
    virtual int getFailedModuleCount() = 0;
    virtual int getRemainingModuleCount() = 0;
    /// The HMI's answer to a popup.
    virtual void handleUserSelection(int popupId, orv::common::types::SmartPtr<std::string> text,
                                     int selection) = 0;
};

} // namespace orv::velmora::system::swdownload::progress

#endif
