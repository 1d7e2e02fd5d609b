/*
 * Does the work behind the HMI's update selection and answers each step through the listener. The
 * usual path is setMedium, which finds a valid mount point and lists its releases, then
 * setRelease, which takes an index into that list and builds the plan, then startDownload. These
 * steps share m_DownloadPath and m_ReleaseList; an empty path marks the selection as unusable,
 * even if an older list is still stored. The user flag is held here as a copy of the download
 * manager's and is read again after a change and after a start.
 */
#include "hmi/services/ZuruSelectionAsync.h"

#include "control/CheckFunctions.h"
#include "control/DownloadManager.h"
#include "control/LameClientHandling.h"
#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/swdlselection/DSIZuruSelection.h"
#include "hmi/services/DsiMediaObserver.h"
#include "hmi/services/DsiMedium.h"
#include "hmi/services/DsiText.h"
#include "hmi/services/ReleaseName.h"
#include "hmi/services/ZuruDsiState.h"
#include "metainfo/api/MetaInfoError.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::dsi
{

using orv::velmora::hmi::dsi::IntList;
using orv::velmora::hmi::dsi::SharedString;
using orv::velmora::hmi::dsi::StringList;
using orv::velmora::hmi::dsi::base::ATTRVALIDFLAG_VALID;
using orv::velmora::hmi::dsi::swdlselection::DSIZuruSelection;
using orv::velmora::hmi::dsi::swdlselection::LameClient;

namespace
{
// Popup answers of the wait for late devices.
constexpr int LATE_SKIP_DEVICE = 16;
// setRelease ends on LATE_SKIP_ALL and LATE_NO_ANSWER, goes on without the late devices on
// LATE_SKIP_DEVICE, and goes on with the plan as it is on other answers.
constexpr int LATE_SKIP_ALL = 32;
constexpr int LATE_NO_ANSWER = 32768;
constexpr int LATE_WAIT_SECONDS = 10;
constexpr int RELEASE_REQUIREMENTS_NOT_MET = 18;

// These texts are sent to the HMI as part of the answer as well as logged, so a changed wording is
// visible outside the service. TEXT_CUSTOMER_UPDATE travels as the message of an exception that
// setRelease itself catches.
const char TEXT_UNSUPPORTED_MEDIA[] = "unsupported media";
const char TEXT_NO_CONTAINER[] = "Can't found update container.";
const char TEXT_INVALID_MEDIA[] = "invalid update media";
const char TEXT_INVALID_RELEASE[] = "Invalid release";
const char TEXT_DEPENDENCIES[] = "dependencies of update not met";
const char TEXT_NOT_READY[] = "device(s) not ready, download canceled";
const char TEXT_CUSTOMER_UPDATE[] = "Customer updates are not allowed in service mode!";
const char TEXT_NO_MODULES[] = "no modules available";

// Gives a list object without entries and not a null pointer, so an error answer has the same
// shape as a successful one. Each call makes a new list, so no two answers share one.
StringList emptyList()
{
    return StringList(new std::vector<SharedString>());
}

// Takes plain strings, for the fixed texts, paths and exception messages in the log lines below.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}
} // namespace

// Nothing is registered with the download manager here; the media observer follows with the first
// updateAvailableMedia. The flag and the medium keep these start values until updateUserZuru or
// setUserZuru, and setMedium, replace them.
ZuruSelectionAsync::ZuruSelectionAsync(ZuruDsiState& dsiState, DownloadManager& downloadManager)
    : m_DsiState(dsiState), m_DownloadManager(downloadManager), m_Logger("orv.system.zuru.dsi"),
      m_UserZuru(false), m_Medium(0), m_Listener(0)
{
}

ZuruSelectionAsync::~ZuruSelectionAsync()
{
    // The manager holds a plain pointer to the observer, so it has to be removed before the
    // unique_ptr deletes it. Without an updateAvailableMedia request there is no observer and
    // nothing to remove.
    if (m_pMediaObserver)
    {
        m_DownloadManager.removeMediaEventObserver(m_pMediaObserver.get());
    }
}

// ---- user flag and focus ----

void ZuruSelectionAsync::setUserZuru(bool userZuru)
{
    m_Logger << 1 << "ZuruSelectionAsync::setUserZuru( bool " << userZuru << ")";
    m_UserZuru = userZuru;
    m_DownloadManager.setUserZuru(userZuru);
    // The manager has to be told first, because updateUserZuru reads the flag back from it and
    // overwrites m_UserZuru with the result.
    updateUserZuru();
}

void ZuruSelectionAsync::setGotFocus(bool focus)
{
    m_Logger << 1 << "ZuruSelectionAsync::setGotFocus( bool " << focus << ")";
    if (focus)
    {
        m_DownloadManager.enterUpdateSelection();
    }
    else
    {
        m_DownloadManager.exitUpdateSelection();
    }
}

// ---- media and releases ----

int ZuruSelectionAsync::toReleaseResult(uint32_t detectionCode)
{
    // The detection code is the position in the table: 2 and 3 both give 7, and 10, the last one,
    // gives 5. From 11 on the result is RELEASERESULT_ERROR_READ. A negative code cast to uint32_t
    // becomes a very large number and so also ends there. A new code needs its entry at the
    // matching position.
    static const int RESULTS[] = {0, 1, 7, 7, 4, 6, 8, 3, 9, 10, 5};
    return detectionCode < sizeof(RESULTS) / sizeof(RESULTS[0]) ? RESULTS[detectionCode]
                                                                : DSIZuruSelection::RELEASERESULT_ERROR_READ;
}

void ZuruSelectionAsync::getMedia()
{
    m_Logger << 1 << "ZuruSelectionAsync::getMedia()";
    IntList media(new std::vector<int>());
    std::string text = "[";
    for (const auto& entry : m_DownloadManager.getMediumList())
    {
        const DsiMedium* pMedium = DsiMedium::byMediumId(entry.first);
        // A medium without an entry in the DsiMedium table has no number the HMI would know, so it
        // is left out of both the list and the log text.
        if (pMedium != nullptr)
        {
            media->push_back(pMedium->m_DsiNumber);
            text += pMedium->m_LogItem;
        }
    }
    text += "]";
    m_Logger << 1 << "-->ZuruSelectionListener.getMedia(" << text << ")";
    m_Listener.getMedia(media);
}

void ZuruSelectionAsync::answerSetMedium(int result, const std::string& text,
                                         const StringList& releases) const
{
    m_Listener.setMedium(result, shared(text), releases);
}

void ZuruSelectionAsync::setMedium(int dsiMedium)
{
    m_Logger << 1 << "ZuruSelectionAsync::setMedium( int32_t " << dsiMedium << ")";
    const DsiMedium* pMedium = DsiMedium::byDsiNumber(dsiMedium);
    // A number without a table entry becomes medium 0, which is then looked up like any other.
    m_Medium = pMedium != nullptr ? pMedium->m_MediumId : 0;

    // Kept in a local because entry points into it and is still used in the loop over the mount
    // points.
    const media::IMediaSource::MediumMap media = m_DownloadManager.getMediumList();
    const auto entry = media.find(m_Medium);
    if (entry == media.end() || entry->second.empty())
    {
        m_Logger << 1 << "-->swdlselectionListener.setMedium(RELEASERESULT_ERROR_MEDIUM_UNAVAILABLE, "
                 << quoted(TEXT_UNSUPPORTED_MEDIA) << ", empty list of releases)";
        answerSetMedium(DSIZuruSelection::RELEASERESULT_ERROR_MEDIUM_UNAVAILABLE, TEXT_UNSUPPORTED_MEDIA,
                        emptyList());
        return;
    }
    m_Logger << 1 << "Mountpoints available!";
    // Cleared before the search, so that a path from an earlier medium cannot survive when none of
    // the new mount points is valid.
    m_DownloadPath.clear();
    // The first valid mount point wins. With three of them, of which the second and third are
    // valid, the second becomes the path and the third is not tested.
    for (const std::string& mountPoint : entry->second)
    {
        if (m_DownloadManager.isValidSource(mountPoint))
        {
            m_DownloadPath = mountPoint;
            break;
        }
    }
    m_Logger << 1 << "The download path is " << quoted(m_DownloadPath) << ".";
    if (m_DownloadPath.empty())
    {
        m_Logger << 1 << "-->ZuruSelectionListener.setMedium(RELEASERESULT_ERROR_NO_RELEASES, "
                 << quoted(TEXT_NO_CONTAINER) << ", empty list of releases)";
        answerSetMedium(DSIZuruSelection::RELEASERESULT_ERROR_NO_RELEASES, TEXT_NO_CONTAINER, emptyList());
        return;
    }
    try
    {
        // If this call throws, the assignment does not happen and m_ReleaseList still holds the
        // releases of the previous medium. The handlers therefore clear m_DownloadPath: with three
        // old names left, index 1 would pass the range check in setRelease, but the empty path
        // refuses it.
        m_ReleaseList = m_DownloadManager.getAvailableReleases(m_Medium, m_DownloadPath, true);
        m_Logger << 1 << "get ReleaseList with: " << m_ReleaseList.size() << " Releases";
        showReleaseList();
    }
    catch (const definitions::MetaInfoError& e)
    {
        m_DownloadPath.clear();
        // This error carries a detection code, which is translated for the HMI; the handler below
        // has only a message and answers RELEASERESULT_ERROR_READ.
        const int result = toReleaseResult(static_cast<uint32_t>(e.getErrorCode()));
        m_Logger << 1 << "-->ZuruSelectionListener.setMedium(" << result << " , " << quoted(e.what())
                 << ", empty list of releases)";
        answerSetMedium(result, e.what(), emptyList());
    }
    catch (const std::exception& e)
    {
        m_DownloadPath.clear();
        m_Logger << 1 << "-->ZuruSelectionListener.setMedium(RELEASERESULT_ERROR_READ, " << quoted(e.what())
                 << ", empty list of releases)";
        answerSetMedium(DSIZuruSelection::RELEASERESULT_ERROR_READ, e.what(), emptyList());
    }
}

void ZuruSelectionAsync::showReleaseList()
{
    m_Logger << 1 << "ZuruSelectionAsync::showReleaseList()";
    // An empty list is answered as an error, and the path is cleared so that the medium no longer
    // counts as chosen.
    if (m_ReleaseList.empty())
    {
        m_DownloadPath.clear();
        std::string text = TEXT_INVALID_MEDIA;
        // The HMI gets TEXT_INVALID_MEDIA unless getReleaseListError puts another text in its
        // place. Code 1 bypasses the table, which would turn it into 1, and is sent as
        // RELEASERESULT_ERROR_READ.
        const int code = m_DownloadManager.getReleaseListError(text);
        const int result = code == 1 ? static_cast<int>(DSIZuruSelection::RELEASERESULT_ERROR_READ)
                                     : toReleaseResult(static_cast<uint32_t>(code));
        m_Logger << 1 << "-->ZuruSelectionListener.setMedium(" << result << " , " << quoted(text)
                 << ", empty list of releases)";
        answerSetMedium(result, text, emptyList());
        return;
    }
    StringList releases(new std::vector<SharedString>());
    // One entry per name in the same order: the HMI chooses by position, and setRelease uses that
    // position as the index into m_ReleaseList. Skipping or sorting entries only here would
    // activate a different release from the one shown.
    for (const std::string& name : m_ReleaseList)
    {
        releases->push_back(shared(formatReleaseName(name, m_DownloadManager.getReleaseMainUnitNumber(name),
                                                     m_DownloadManager.getReleaseBuildNumber(name))));
    }
    m_Logger << 1 << "-->ZuruSelectionListener.setMedium(RELEASERESULT_OK," << quoted("") << ", list with "
             << releases->size() << " releases)";
    answerSetMedium(DSIZuruSelection::RELEASERESULT_OK, "", releases);
}

void ZuruSelectionAsync::abortSetMedium()
{
    m_Logger << 1 << "ZuruSelectionAsync::abortSetMedium()";
    // Only confirms. It runs on the same worker as setMedium, so a setMedium queued earlier has
    // returned by now and its path and release list stay as they are.
    m_Listener.abortSetMedium();
}

// ---- release activation ----

void ZuruSelectionAsync::answerSetRelease(int result, const std::string& text) const
{
    m_Listener.setRelease(result, shared(text));
}

void ZuruSelectionAsync::setRelease(int64_t index)
{
    m_Logger << 1 << "ZuruSelectionAsync::setRelease( int64_t " << index << ")";
    // With three releases the indexes 0 to 2 are accepted. The sign is tested before the cast to
    // unsigned, and the empty path catches a list left over from a medium that failed. After this
    // check the cast to size_t below cannot change the value.
    if (index < 0 || static_cast<uint64_t>(index) >= m_ReleaseList.size() || m_DownloadPath.empty())
    {
        m_Logger << 1 << "-->ZuruSelectionListener.setRelease(METAINFORESULT_ERROR_MEDIUM_UNAVAILABLE, "
                 << quoted(TEXT_INVALID_RELEASE) << ")";
        answerSetRelease(DSIZuruSelection::METAINFORESULT_ERROR_MEDIUM_UNAVAILABLE, TEXT_INVALID_RELEASE);
        return;
    }
    const std::string name = m_ReleaseList[static_cast<size_t>(index)];
    // The view state learns the name before the plan is built, and the error paths below do not
    // take it back.
    m_DsiState.setRelease(name);
    try
    {
        schedule::DownloadPlan plan = m_DownloadManager.createDownloadPlan(name);
        if (!plan.areRequirementsFulfilled())
        {
            answerSetRelease(RELEASE_REQUIREMENTS_NOT_MET, TEXT_DEPENDENCIES);
            throw std::runtime_error(TEXT_DEPENDENCIES);
        }

        // Blocks worker 3 while devices stay late and the user is asked.
        const std::vector<std::string> names = plan.getSelectedDeviceTexts();
        // While this waits, other requests queued on the worker wait too, among them
        // abortSetRelease. The popup's answer must therefore arrive by another thread, as it does
        // through ZuruProgress::handleUserSelection.
        const int answer = device::LameClientHandling::waitForLameClientsInteractive(
            names, m_DownloadManager.getDownloadDevices(), LATE_WAIT_SECONDS,
            m_DownloadManager.getProgressTracker());
        if (answer == LATE_SKIP_ALL || answer == LATE_NO_ANSWER)
        {
            m_Logger << 1 << "-->ZuruSelectionListener.setRelease(METAINFORESULT_ERROR_PARSE, "
                     << quoted(TEXT_NOT_READY) << ")";
            answerSetRelease(DSIZuruSelection::METAINFORESULT_ERROR_PARSE, TEXT_NOT_READY);
            // The wait may have changed which devices are late, so the HMI's list is brought up to
            // date on this way out as well as on the normal one.
            updateLameClients();
            return;
        }
        // The late devices are determined again after the answer, and their plans are marked as
        // not selected instead of being removed. An identifier without a device plan is passed
        // over.
        if (answer == LATE_SKIP_DEVICE)
        {
            device::LameClientHandling::Identifiers notReady;
            device::LameClientHandling::getNotReadyLameClients(names, m_DownloadManager.getDownloadDevices(),
                                                               notReady);
            for (const device::DeviceIdentifier& identifier : notReady)
            {
                const auto entry = plan.findDevicePlan(identifier);
                if (entry != plan.devicePlansEnd())
                {
                    entry->second.setSelected(false);
                }
            }
        }
        updateLameClients();

        // Outside user mode a plan with a customer update is refused. The throw leads to the
        // handler below, which sends the text as METAINFORESULT_ERROR_PARSE, so METAINFORESULT_OK
        // is not reached.
        if (!m_DownloadManager.isUserZuru() && plan.containsCustomerUpdate())
        {
            throw std::runtime_error(TEXT_CUSTOMER_UPDATE);
        }
        // A plan without device plans would leave nothing to download, so it is answered as an
        // error and not as METAINFORESULT_OK.
        if (plan.getDevicePlanCount() == 0)
        {
            m_Logger << 1 << "-->ZuruSelectionListener.setRelease(METAINFORESULT_ERROR_PARSE, "
                     << quoted(TEXT_NO_MODULES) << ")";
            answerSetRelease(DSIZuruSelection::METAINFORESULT_ERROR_PARSE, TEXT_NO_MODULES);
            return;
        }
        m_Logger << 1 << "-->ZuruSelectionListener.setRelease(METAINFORESULT_OK, " << quoted("") << ")";
        answerSetRelease(DSIZuruSelection::METAINFORESULT_OK, "");
    }
    catch (const std::exception& e)
    {
        m_Logger << 4 << "ZuruSelectionAsync::setRelease error " << e.what();
        m_Logger << 1 << "-->ZuruSelectionListener.setRelease(METAINFORESULT_ERROR_PARSE, "
                 << quoted(e.what()) << ")";
        answerSetRelease(DSIZuruSelection::METAINFORESULT_ERROR_PARSE, e.what());
    }
}

void ZuruSelectionAsync::abortSetRelease()
{
    m_Logger << 1 << "ZuruSelectionAsync::abortSetRelease()";
    // Only confirms; the name given to the view state by an earlier setRelease is not withdrawn.
    m_Listener.abortSetRelease();
}

// ---- check, start, version upload ----

void ZuruSelectionAsync::checkConsistency()
{
    m_Logger << 1 << "ZuruSelectionAsync::checkConsistency()";
    // The download counts as denied, with an empty text and number 0, unless the check sets these
    // values otherwise.
    bool allowed = false;
    std::string text;
    int32_t number = 0;
    const int32_t result =
        utils::CheckFunctions::checkConsistency(m_DownloadManager, m_Logger, allowed, text, number);
    m_Logger << 1 << "-->ZuruSelectionListener.checkConsistency( " << result << ", download "
             << (allowed ? "allowed" : "denied") << ", " << quoted(text) << ", " << number << " )";
    m_Listener.checkConsistency(result, allowed, shared(text), number);
}

void ZuruSelectionAsync::getUserDefinedAllowed()
{
    m_Logger << 1 << "ZuruSelectionAsync::getUserDefinedAllowed()";
    // Asks the plan the manager holds at this moment; this class keeps no plan of its own after
    // setRelease has returned.
    const bool value = m_DownloadManager.getCurrentDownloadPlan().isUserDefined();
    m_Logger << 1 << "-->ZuruSelectionListener.getUserDefinedAllowed(" << value << ")";
    m_Listener.getUserDefinedAllowed(value);
}

void ZuruSelectionAsync::startDownload()
{
    m_Logger << 1 << "ZuruSelectionAsync::startDownload()";
    m_DownloadManager.startDownload();
    // Called after the start because updateUserZuru sends nothing while the manager is idle; once
    // the start has moved it out of that state, the HMI gets the flag.
    updateUserZuru();
}

void ZuruSelectionAsync::startVersionUpload()
{
    m_Logger << 1 << "ZuruSelectionAsync::startVersionUpload()";
    // Answered when the back documentation has finished (answerStartVersionUpload).
    m_DownloadManager.showBackDocumentation();
}

void ZuruSelectionAsync::abortVersionUpload()
{
    m_Logger << 1 << "ZuruSelectionAsync::abortVersionUpload()";
    // In user mode the request has no effect beyond the log line. The flag tested is the copy last
    // stored by setUserZuru or updateUserZuru.
    if (!m_UserZuru)
    {
        m_DownloadManager.abortBackDocumentation();
    }
}

void ZuruSelectionAsync::endVersionUpload()
{
    m_Logger << 1 << "ZuruSelectionAsync::endVersionUpload()";
    // Only restarts: the restore shows the summary again, and the update stays open until the
    // tester confirms or the HMI aborts the version upload.
    m_DownloadManager.triggerRestart(true);
}

void ZuruSelectionAsync::answerStartVersionUpload(bool value)
{
    m_Logger << 1 << "--> ZuruSelectionListener::startVersionUpload(" << value << ")";
    // May run outside the worker, so it must keep to the logger and the listener and leave the
    // selection members alone.
    m_Listener.startVersionUpload(value);
}

// ---- attributes ----

void ZuruSelectionAsync::updateLameClients()
{
    m_Logger << 1 << "ZuruSelectionAsync::updateLameClients()";
    const device::LameClientList lateDevices =
        device::LameClientHandling::updateLameClientList(m_DownloadManager.getDownloadDevices());
    // A null list means that nothing is sent. A list without entries is different: it goes out
    // with 0 devices and so empties the HMI's display.
    if (!lateDevices)
    {
        return;
    }
    orv::velmora::hmi::dsi::StructList<LameClient> clients(
        new std::vector<orv::velmora::hmi::dsi::Shared<LameClient>>());
    for (const auto& lateDevice : *lateDevices)
    {
        orv::velmora::hmi::dsi::Shared<LameClient> client(new LameClient());
        // A device without a name gets an empty text, so the name pointer in the struct is not
        // null.
        client->name = lateDevice->m_Name ? lateDevice->m_Name : shared("");
        client->value = static_cast<int>(lateDevice->m_DeviceId);
        clients->push_back(client);
    }
    m_Logger << 1 << "-->ZuruSelectionListener::updateLameClients(): " << clients->size() << " devices";
    m_Listener.updateLameClients(clients, ATTRVALIDFLAG_VALID);
}

void ZuruSelectionAsync::updateUserZuru()
{
    m_Logger << 1 << "ZuruSelectionAsync::updateUserZuru()";
    // Stored before the idle check, so abortVersionUpload works with the current flag even when
    // the HMI is sent no update.
    m_UserZuru = m_DownloadManager.isUserZuru();
    if (m_DownloadManager.getState() == DownloadManager::STATE_IDLE)
    {
        return;
    }
    m_Logger << 1 << "-->ZuruSelectionListener::updateUserZuru(" << (m_UserZuru ? "true" : "false")
             << ", ATTRVALIDFLAG_VALID)";
    m_Listener.updateUserZuru(m_UserZuru, ATTRVALIDFLAG_VALID);
}

void ZuruSelectionAsync::updateAvailableMedia()
{
    m_Logger << 1 << "ZuruSelectionAsync::updateAvailableMedia()";
    // The observer is made and registered by the first request only; a second registration would
    // come with every further request otherwise. Later requests just have it send the media again.
    if (!m_pMediaObserver)
    {
        m_pMediaObserver = std::make_unique<DsiMediaObserver>(&m_DownloadManager);
        m_DownloadManager.addMediaEventObserver(m_pMediaObserver.get());
    }
    m_pMediaObserver->sendAvailableMedia();
}

void ZuruSelectionAsync::updateEngineering()
{
    m_Logger << 1 << "ZuruSelectionAsync::updateEngineering()";
}

void ZuruSelectionAsync::updateRingNotOK()
{
    m_Logger << 1 << "ZuruSelectionAsync::updateRingNotOK()";
}

void ZuruSelectionAsync::updateEndDownload()
{
    m_Logger << 1 << "ZuruSelectionAsync::updateEndDownload()";
}

void ZuruSelectionAsync::updateUnitType()
{
    m_Logger << 1 << "ZuruSelectionAsync::updateUnitType()";
}

} // namespace orv::velmora::system::swdownload::dsi
