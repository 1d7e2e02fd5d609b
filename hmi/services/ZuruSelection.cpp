/*
 * Forms the thin front of the update selection: it logs what the HMI asks and decides whether the
 * request is worked on or refused. An accepted request becomes a closure that the worker later
 * runs on m_Async, where the work is done and the answer is sent. A refused one goes through
 * refuse, which throws back to the caller. The answer to startVersionUpload takes a separate way:
 * it enters through answerStartVersionUpload and goes to m_Async without the queue.
 */
#include "hmi/services/ZuruSelection.h"

#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "hmi/runtime/base/NotSupportedException.h"

namespace orv::velmora::system::swdownload::dsi
{

using orv::velmora::hmi::dsi::SharedString;

namespace
{
// The refused requests build their log line by concatenation, which needs a real string. A null
// pointer gives an empty one, so storeNfsPath without a path is logged as "storeNfsPath( string
// )".
std::string text(const SharedString& value)
{
    return value ? *value : std::string();
}
} // namespace

// Members are built in the order of the class: m_Async exists when the observer receives this, but
// m_Worker is not bound yet. answerStartVersionUpload needs only m_Logger and m_Async and so works
// from that moment; a callback that used queue would not.
ZuruSelection::ZuruSelection(ZuruDsiState& dsiState, DownloadManager& downloadManager,
                             utils::ZuruWorker& worker)
    : DSIZuruSelection(0), m_Logger("orv.system.zuru.dsi"), m_Async(dsiState, downloadManager),
      m_DownloadObserver(downloadManager, this), m_Worker(worker)
{
}

ZuruSelection::~ZuruSelection()
{
    // Before the members go: no request may reach a half-destroyed service.
    deregisterAtProxy();
}

void ZuruSelection::queue(const std::function<void(ZuruSelectionAsync&)>& work)
{
    // The task holds its own copy of work, since the caller's temporary is gone when the worker
    // gets to it. The pointer to m_Async does not extend the life of this object.
    ZuruSelectionAsync* pAsync = &m_Async;
    m_Worker.queueTask(utils::createFunctionTask([pAsync, work] { work(*pAsync); }));
}

// Logs first, so that a refused request still leaves a trace. It never returns, and nothing is
// queued: the exception leaves through the request method on the calling thread.
void ZuruSelection::refuse(const std::string& entryLine)
{
    m_Logger << 1 << entryLine;
    throw orv::velmora::hmi::dsi::base::NotSupportedException();
}

// ---- queued requests ----

void ZuruSelection::setUserZuru(bool userZuru)
{
    m_Logger << 2 << "ZuruSelection::setUserZuru( bool " << userZuru << ")";
    // Captured by value, as the parameter no longer exists when the task runs; the same goes for
    // the other requests with an argument.
    queue([userZuru](ZuruSelectionAsync& async) { async.setUserZuru(userZuru); });
}

void ZuruSelection::setGotFocus(bool focus)
{
    m_Logger << 1 << "ZuruSelection::setGotFocus( bool " << focus << ")";
    queue([focus](ZuruSelectionAsync& async) { async.setGotFocus(focus); });
}

void ZuruSelection::getMedia()
{
    m_Logger << 1 << "ZuruSelection::getMedia()";
    queue([](ZuruSelectionAsync& async) { async.getMedia(); });
}

void ZuruSelection::setMedium(int medium)
{
    m_Logger << 1 << "ZuruSelection::setMedium( int32_t " << medium << ")";
    queue([medium](ZuruSelectionAsync& async) { async.setMedium(medium); });
}

void ZuruSelection::setRelease(long long index)
{
    // The index is not checked here. ZuruSelectionAsync::setRelease compares it with the release
    // list at the time the task runs, when a setMedium queued before it has already renewed that
    // list.
    m_Logger << 1 << "ZuruSelection::setRelease( int64_t " << index << ")";
    const int64_t release = index;
    queue([release](ZuruSelectionAsync& async) { async.setRelease(release); });
}

void ZuruSelection::getUserDefinedAllowed()
{
    m_Logger << 1 << "ZuruSelection::getUserDefinedAllowed()";
    queue([](ZuruSelectionAsync& async) { async.getUserDefinedAllowed(); });
}

void ZuruSelection::startDownload()
{
    m_Logger << 2 << "ZuruSelection::startDownload()";
    // Runs after a setRelease queued before it, so the plan for that release has been dealt with
    // by the time the download starts.
    queue([](ZuruSelectionAsync& async) { async.startDownload(); });
}

void ZuruSelection::abortVersionUpload()
{
    m_Logger << 1 << "ZuruSelection::abortVersionUpload()";
    queue([](ZuruSelectionAsync& async) { async.abortVersionUpload(); });
}

void ZuruSelection::endVersionUpload()
{
    m_Logger << 1 << "ZuruSelection::endVersionUpload()";
    queue([](ZuruSelectionAsync& async) { async.endVersionUpload(); });
}

void ZuruSelection::checkConsistency()
{
    m_Logger << 1 << "ZuruSelection::checkConsistency()";
    queue([](ZuruSelectionAsync& async) { async.checkConsistency(); });
}

void ZuruSelection::abortSetMedium()
{
    m_Logger << 2 << "ZuruSelection::abortSetMedium()";
    // Takes its turn in the same queue, so it does not interrupt a setMedium that is still running
    // but is handled after it. abortSetRelease behaves the same way towards setRelease.
    queue([](ZuruSelectionAsync& async) { async.abortSetMedium(); });
}

void ZuruSelection::abortSetRelease()
{
    m_Logger << 2 << "ZuruSelection::abortSetRelease()";
    queue([](ZuruSelectionAsync& async) { async.abortSetRelease(); });
}

void ZuruSelection::startVersionUpload()
{
    m_Logger << 1 << "ZuruSelection::startVersionUpload()";
    // The end of this task is not the end of the request: it only starts the back documentation,
    // and the HMI's answer follows later through answerStartVersionUpload.
    queue([](ZuruSelectionAsync& async) { async.startVersionUpload(); });
}

// ---- attribute updates ----

void ZuruSelection::updateLameClients()
{
    m_Logger << 1 << "ZuruSelection::updateLameClients()";
    queue([](ZuruSelectionAsync& async) { async.updateLameClients(); });
}

void ZuruSelection::updateEngineering()
{
    m_Logger << 1 << "ZuruSelection::updateEngineering()";
    // Queued like the others although ZuruSelectionAsync only logs it and sends no value; the same
    // holds for updateRingNotOK, updateEndDownload and updateUnitType.
    queue([](ZuruSelectionAsync& async) { async.updateEngineering(); });
}

void ZuruSelection::updateUserZuru()
{
    m_Logger << 2 << "ZuruSelection::updateUserZuru()";
    queue([](ZuruSelectionAsync& async) { async.updateUserZuru(); });
}

void ZuruSelection::updateRingNotOK()
{
    m_Logger << 1 << "ZuruSelection::updateRingNotOK()";
    queue([](ZuruSelectionAsync& async) { async.updateRingNotOK(); });
}

void ZuruSelection::updateEndDownload()
{
    m_Logger << 1 << "ZuruSelection::updateEndDownload()";
    queue([](ZuruSelectionAsync& async) { async.updateEndDownload(); });
}

void ZuruSelection::updateAvailableMedia()
{
    m_Logger << 1 << "ZuruSelection::updateAvailableMedia()";
    queue([](ZuruSelectionAsync& async) { async.updateAvailableMedia(); });
}

void ZuruSelection::updateUnitType()
{
    m_Logger << 1 << "ZuruSelection::updateUnitType()";
    queue([](ZuruSelectionAsync& async) { async.updateUnitType(); });
}

// ---- refused requests: neither stored nor answered but by the exception response ----

void ZuruSelection::storeNfsIpAddress(const SharedString& address)
{
    refuse("ZuruSelection::storeNfsIpAddress( string " + text(address) + ")");
}

void ZuruSelection::storeNfsPath(const SharedString& path)
{
    refuse("ZuruSelection::storeNfsPath( string " + text(path) + ")");
}

void ZuruSelection::setInstallationType(bool type)
{
    // std::to_string takes the bool as an int, so the line shows 1 or 0.
    refuse("ZuruSelection::setInstallationType( bool " + std::to_string(type) + ")");
}

void ZuruSelection::setTargetLanguage(short language)
{
    refuse("ZuruSelection::setTargetLanguage( int16_t " + std::to_string(language) + ")");
}

void ZuruSelection::getIncompatibleDevices()
{
    refuse("ZuruSelection::getIncompatibleDevices()");
}

void ZuruSelection::createCriticalUnlock()
{
    refuse("ZuruSelection::createCriticalUnlock()");
}

void ZuruSelection::storeCifsServer(const SharedString& server)
{
    refuse("ZuruSelection::storeCifsServer( string " + text(server) + ")");
}

void ZuruSelection::storeCifsPath(const SharedString& path)
{
    refuse("ZuruSelection::storeCifsPath( string " + text(path) + ")");
}

void ZuruSelection::storeCifsUser(const SharedString& user)
{
    refuse("ZuruSelection::storeCifsUser( string " + text(user) + ")");
}

void ZuruSelection::storeCifsPassword(const SharedString&)
{
    // A password never goes into the log.
    refuse("ZuruSelection::storeCifsPassword( string ***)");
}

void ZuruSelection::storeFsPath(const SharedString& path)
{
    refuse("ZuruSelection::storeFsPath( string " + text(path) + ")");
}

void ZuruSelection::getFinalizeTargets()
{
    refuse("ZuruSelection::getFinalizeTargets()");
}

void ZuruSelection::setFinalizeTarget(int target)
{
    refuse("ZuruSelection::setFinalizeTarget( int32_t " + std::to_string(target) + ")");
}

void ZuruSelection::enterComponentUpdateConfirmation(bool confirmed)
{
    // The prefixes "new DSI" and "old DSI" tell the two overloads apart in the log, where their
    // names are the same.
    refuse("new DSI ZuruSelection::enterComponentUpdateConfirmation(" + std::to_string(confirmed) + ")");
}

void ZuruSelection::enterComponentUpdateConfirmation()
{
    refuse("old DSI ZuruSelection::enterComponentUpdateConfirmation()");
}

// ---- back documentation ----

void ZuruSelection::answerStartVersionUpload(bool value)
{
    m_Logger << 1 << "--> ZuruSelectionListener::startVersionUpload(" << value << ")";
    // Not queued, because m_Async uses only its logger and its listener for this answer and not
    // the medium, path and release list that belong to the worker. It logs there once more, so one
    // answer leaves two lines.
    m_Async.answerStartVersionUpload(value);
}

} // namespace orv::velmora::system::swdownload::dsi
