/*
 * Takes popup answers and attribute requests from the HMI. A popup answer is logged and passed to
 * the progress tracker in the calling thread, while a TriggerPanel request goes through the
 * worker, where the download state decides which panel is reported and whether the download is
 * started. The other update requests end after a log line, and the details and medium-selection
 * requests end in NotSupportedException. The object keeps no state of its own between calls.
 */
#include "hmi/services/ZuruProgress.h"

#include "control/DownloadManager.h"
#include "control/api/progress/IProgressTracker.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "hmi/runtime/base/NotSupportedException.h"
#include "hmi/services/DsiText.h"

#include <cctype>
#include <string>

namespace orv::velmora::system::swdownload::dsi
{

using orv::velmora::hmi::dsi::SharedString;
using orv::velmora::hmi::dsi::base::NotSupportedException;

ZuruProgress::ZuruProgress(DownloadManager& downloadManager, progress::IProgressTracker& progressTracker,
                           utils::ZuruWorker& worker)
    : DSIZuruProgress(0), m_DownloadManager(downloadManager), m_Logger("orv.system.zuru.dsi"),
      m_ProgressListener(0), m_ProgressTracker(progressTracker), m_Worker(worker)
{
}

ZuruProgress::~ZuruProgress()
{
    deregisterAtProxy();
}

void ZuruProgress::getProgressDetails(const SharedString& text)
{
    m_Logger << 1 << "ZuruProgress::getProgressDetails( string " << quoted(text) << ")";
    throw NotSupportedException();
}

// Used by both steps of the popup path, so one answer leaves two log lines that differ only in
// pOperation.
void ZuruProgress::logSelection(const char* pOperation, int popupId, const SharedString& name,
                                int selection) const
{
    m_Logger << 1 << "ZuruProgress::" << pOperation << "( int32_t " << popupId << ", string " << quoted(name)
             << ", int32_t " << selection << ")";
}

void ZuruProgress::handleUserSelection(int popupId, const SharedString& name, int selection)
{
    logSelection("handleUserSelection", popupId, name, selection);
    // Called directly and not queued: an answer waiting behind a task that itself waits for this
    // popup would never be delivered.
    handleUserSelectionImpl(popupId, name, selection);
}

void ZuruProgress::handleUserSelectionImpl(int popupId, const SharedString& name, int selection)
{
    logSelection("handleUserSelectionImpl", popupId, name, selection);
    m_ProgressTracker.handleUserSelection(popupId, name, selection);
}

void ZuruProgress::handleMediumSelection(int medium, const SharedString& name, signed char kind,
                                         int selection)
{
    // A byte that is no printable character would break the log line: it is written as a number.
    const unsigned char byte = static_cast<unsigned char>(kind);
    // std::isprint is defined only for unsigned char values and EOF, hence the test on byte, while
    // the number is taken from the signed kind. In the C locale 65 is logged as A, 10 as 10, and
    // -1, which becomes byte 255 and fails the test, as -1.
    const std::string kindText = std::isprint(byte) != 0 ? std::string(1, static_cast<char>(byte))
                                                         : std::to_string(static_cast<int>(kind));
    m_Logger << 1 << "ZuruProgress::handleMediumSelection("
             << " int32_t " << medium << ", string " << quoted(name) << ", int8_t " << kindText
             << ", int32_t " << selection << ")";
    throw NotSupportedException();
}

void ZuruProgress::updateGeneralProgress()
{
    m_Logger << 1 << "ZuruProgress::updateGeneralProgress()";
}

void ZuruProgress::updateDevicesOverviewProgress()
{
    m_Logger << 1 << "ZuruProgress::updateDevicesOverviewProgress()";
}

void ZuruProgress::updateTriggerPanel()
{
    m_Logger << 1 << "ZuruProgress::updateTriggerPanel()";
    // The state is read when the task runs and not when the HMI asks, so requests queued earlier
    // have already had their effect on it.
    m_Worker.queueTask(utils::createFunctionTask([this] { updateTriggerPanelImpl(); }));
}

void ZuruProgress::updateLostDevices()
{
    m_Logger << 1 << "ZuruProgress::updateLostDevices()";
}

void ZuruProgress::updateOverviewStatus()
{
    m_Logger << 1 << "ZuruProgress::updateOverviewStatus()";
}

void ZuruProgress::updateActiveDevices()
{
    m_Logger << 1 << "ZuruProgress::updateActiveDevices()";
}

void ZuruProgress::updateTriggerPanelImpl()
{
    m_Logger << 1 << "ZuruProgress::updateTriggerPanelImpl()";
    if (m_DownloadManager.getState() == DownloadManager::STATE_FINISHED)
    {
        m_Logger << 1
                 << "m_ProgressListener.updateTriggerPanel(TRIGGER_TRIGGER_SUMMARY, ATTRVALIDFLAG_VALID)";
        m_ProgressListener.updateTriggerPanel(TRIGGER_TRIGGER_SUMMARY, ATTRVALIDFLAG_VALID);
    }
    else if (m_DownloadManager.getState() == DownloadManager::STATE_STARTED)
    {
        m_Logger
            << 1
            << "m_ProgressListener.updateTriggerPanel(TRIGGER_TRIGGER_READING_METAINFO, ATTRVALIDFLAG_VALID)";
        // The panel is reported before startDownload is called, so the HMI has its trigger before
        // anything that call brings about.
        m_ProgressListener.updateTriggerPanel(TRIGGER_TRIGGER_READING_METAINFO, ATTRVALIDFLAG_VALID);
        // An update pending since the restart goes on from where the manager restored it.
        m_DownloadManager.startDownload();
    }
}

} // namespace orv::velmora::system::swdownload::dsi
