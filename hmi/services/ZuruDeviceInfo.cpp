/*
 * Answers the HMI's questions about devices and modules in two steps. A supported request logs
 * itself and queues a task; the worker later runs the matching Impl method, which reads or changes
 * m_DsiState and sends an answer, where there is one, through m_Listener. The request methods do
 * not touch the state themselves. Unsupported requests throw instead of queueing, and some answers
 * are fixed values that need no state.
 */
#include "hmi/services/ZuruDeviceInfo.h"

#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "hmi/runtime/base/NotSupportedException.h"
#include "hmi/services/ZuruDsiState.h"

#include <exception>
#include <vector>

namespace orv::velmora::system::swdownload::dsi
{

using orv::velmora::hmi::dsi::SharedString;
using orv::velmora::hmi::dsi::StringList;
using orv::velmora::hmi::dsi::base::NotSupportedException;

namespace
{

// The view state's versions in the list type of the interface.
orv::velmora::hmi::dsi::LongLongList longLongs(const ZuruDsiState::Versions& versions)
{
    orv::velmora::hmi::dsi::LongLongList list(new std::vector<long long>);
    // Null versions become an empty list, so the callers can ask for its size without a check of
    // their own.
    if (versions)
    {
        list->assign(versions->begin(), versions->end());
    }
    return list;
}

std::string ints(int first)
{
    return "( int32_t " + std::to_string(first) + ")";
}

std::string ints(int first, int second)
{
    return "( int32_t " + std::to_string(first) + ", int32_t " + std::to_string(second) + ")";
}

// Picked by the number of arguments; the third one is a short and is logged as int16_t.
std::string ints(int first, int second, short third)
{
    return "( int32_t " + std::to_string(first) + ", int32_t " + std::to_string(second) + ", int16_t " +
           std::to_string(third) + ")";
}

// The answer of every language request.
const char* const LANGUAGES[] = {"english", "german", "dummylanguage"};

} // namespace

ZuruDeviceInfo::ZuruDeviceInfo(ZuruDsiState& dsiState, utils::IDownloadManagerView& downloadManager,
                               utils::ZuruWorker& worker)
    : DSIZuruDeviceInfo(0), m_DownloadManager(downloadManager), m_Logger("orv.system.zuru.dsi"),
      m_DsiState(dsiState), m_Listener(0), m_Worker(worker)
{
}

ZuruDeviceInfo::~ZuruDeviceInfo()
{
    // The destructor's body runs before the members are destroyed, so they still exist during the
    // deregistration.
    deregisterAtProxy();
}

void ZuruDeviceInfo::logCall(const std::string& name, const std::string& arguments) const
{
    // The ints helpers bring their own brackets; an empty text stands for a call without
    // arguments.
    m_Logger << 1 << "ZuruDeviceInfo::" << name << (arguments.empty() ? "()" : arguments);
}

void ZuruDeviceInfo::queue(const std::function<void()>& call)
{
    // The closures capture this, so the object has to outlive the tasks it has queued.
    m_Worker.queueTask(utils::createFunctionTask(call));
}

// ---- requests, on the event-dispatch thread ----

void ZuruDeviceInfo::setAccessType(int type)
{
    logCall("setAccessType", ints(type));
    // The arguments are captured by value, because the request has returned and its parameters are
    // gone when the task runs. The other queued requests do the same.
    queue([this, type] { setAccessTypeImpl(type); });
}

void ZuruDeviceInfo::getDevices()
{
    logCall("getDevices", "");
    queue([this] { getDevicesImpl(); });
}

void ZuruDeviceInfo::getModules(int device)
{
    logCall("getModules", ints(device));
    queue([this, device] { getModulesImpl(device); });
}

void ZuruDeviceInfo::getLanguages(int device)
{
    logCall("getLanguages", ints(device));
    queue([this, device] { getLanguagesImpl(device); });
}

void ZuruDeviceInfo::getErrors(int device)
{
    logCall("getErrors", ints(device));
    // Thrown on the caller's thread after the call was logged, so the refused request still shows
    // up in the log. Nothing is queued and the listener gets no answer.
    throw NotSupportedException();
}

void ZuruDeviceInfo::isDataModule(int device, int module)
{
    logCall("isDataModule", ints(device, module));
    queue([this, device, module] { isDataModuleImpl(device, module); });
}

void ZuruDeviceInfo::isNoExclusiveBoloUpdate(int device, int module)
{
    logCall("isNoExclusiveBoloUpdate", ints(device, module));
    queue([this, device, module] { isNoExclusiveBoloUpdateImpl(device, module); });
}

void ZuruDeviceInfo::getVersions(int device, int module)
{
    logCall("getVersions", ints(device, module));
    queue([this, device, module] { getVersionsImpl(device, module); });
}

void ZuruDeviceInfo::getTargetVersions(int device, int module)
{
    logCall("getTargetVersions", ints(device, module));
    queue([this, device, module] { getTargetVersionsImpl(device, module); });
}

void ZuruDeviceInfo::getAdditionalInfo(int device, int module)
{
    logCall("getAdditionalInfo", ints(device, module));
    queue([this, device, module] { getAdditionalInfoImpl(device, module); });
}

void ZuruDeviceInfo::toggleSelection(int device, int module, short slot)
{
    logCall("toggleSelection", ints(device, module, slot));
    // The HMI gets its answer to this request as getAdditionalInfo, sent once the selection has
    // been changed.
    queue([this, device, module, slot] { toggleSelectionImpl(device, module, slot); });
}

void ZuruDeviceInfo::getFileNames(int device, int module)
{
    logCall("getFileNames", ints(device, module));
    throw NotSupportedException();
}

void ZuruDeviceInfo::getFileDetails(int device, int module, short file)
{
    logCall("getFileDetails", ints(device, module, file));
    throw NotSupportedException();
}

void ZuruDeviceInfo::getInfoFilePath(int device)
{
    logCall("getInfoFilePath", ints(device));
    queue([this, device] { getInfoFilePathImpl(device); });
}

void ZuruDeviceInfo::setDeviceSelection(int device, int selection)
{
    logCall("setDeviceSelection", ints(device, selection));
    queue([this, device, selection] { setDeviceSelectionImpl(device, selection); });
}

void ZuruDeviceInfo::getNumberOfPopups()
{
    logCall("getNumberOfPopups", "");
    queue([this] { getNumberOfPopupsImpl(); });
}

void ZuruDeviceInfo::getPopup(int index)
{
    m_Logger << 1 << "ZuruDeviceInfo::getPopup(" << index << ")";
    // Fits the answer of getNumberOfPopups: with a count of 0 there is no index to ask for.
    throw NotSupportedException();
}

void ZuruDeviceInfo::updateSummaryChanged()
{
    // The notification is only logged; it neither queues a task nor changes the state.
    logCall("updateSummaryChanged", "");
}

// ---- answers, on worker 3 ----

void ZuruDeviceInfo::setAccessTypeImpl(int type)
{
    logCall("setAccessTypeImpl", ints(type));
    // No answer is sent from here, and setDeviceSelectionImpl likewise just passes its values on
    // to the state.
    m_DsiState.setAccessType(type);
}

void ZuruDeviceInfo::setDeviceSelectionImpl(int device, int selection)
{
    logCall("setDeviceSelectionImpl", ints(device, selection));
    m_DsiState.setDeviceSelection(device, selection);
}

void ZuruDeviceInfo::getDevicesImpl()
{
    logCall("getDevicesImpl", "");
    const DataSet data = m_DsiState.getDevices();
    // Both lists are dereferenced for the log line, so the state has to return lists, empty ones
    // if need be, and not null.
    m_Logger << 1 << "-->ZuruDeviceInfoListener.getDevices(list of " << data.names->size()
             << " device names , list of " << data.infos->size() << " additional infos)";
    m_Listener.getDevices(data.names, data.infos);
}

void ZuruDeviceInfo::getModulesImpl(int device)
{
    logCall("getModulesImpl", ints(device));
    const DataSet data = m_DsiState.getModules(device);
    // Starts with one zero per module name. The pointer is const but the vector is not, so the
    // second getModules overload can fill it in place.
    const ZuruDsiState::HardwareIndices indices(new std::vector<int16_t>(data.names->size(), 0));
    try
    {
        // A failure here must not cost the HMI its module list. The exception is logged and the
        // answer still goes out, with zeros wherever no index was written.
        m_DsiState.getModules(device, indices);
    }
    catch (const std::exception& e)
    {
        m_Logger << 5
                 << "ZuruDeviceInfo::getModulesImpl(): Failed to get hardware indices, error: " << e.what();
    }
    m_Logger << 1 << "-->ZuruDeviceInfoListener.getModules"
             << "(" << device << ", list of " << data.names->size() << " module names"
             << ", list of " << data.infos->size() << " additional infos"
             << ", list of " << indices->size() << " hardware indices)";
    m_Listener.getModules(device, data.names, data.infos, indices);
}

void ZuruDeviceInfo::getLanguagesImpl(int device)
{
    logCall("getLanguagesImpl", ints(device));
    StringList languages(new std::vector<SharedString>);
    // The same three names are sent for whatever device was asked; the number is just passed back.
    for (const char* pLanguage : LANGUAGES)
    {
        languages->push_back(SharedString(new std::string(pLanguage)));
    }
    m_Logger << 1 << "-->ZuruDeviceInfoListener.getLanguages"
             << "(" << device << ", list of " << languages->size() << "languages, 1, 1, 1)";
    m_Listener.getLanguages(device, languages, 1, 1, 1);
}

void ZuruDeviceInfo::isDataModuleImpl(int device, int module)
{
    logCall("isDataModuleImpl", ints(device, module));
    m_Logger << 1 << "-->ZuruDeviceInfoListener.isDataModule"
             << "(" << device << ", " << module << ", false)";
    // A fixed answer: device and module are returned as received, without checking that they
    // exist. The method below does the same with true.
    m_Listener.isDataModule(device, module, false);
}

void ZuruDeviceInfo::isNoExclusiveBoloUpdateImpl(int device, int module)
{
    logCall("isNoExclusiveBoloUpdateImpl", ints(device, module));
    m_Logger << 1 << "-->ZuruDeviceInfoListener.isNoExclusiveBoloUpdate"
             << "(" << device << ", " << module << ", true)";
    m_Listener.isNoExclusiveBoloUpdate(device, module, true);
}

void ZuruDeviceInfo::getVersionsImpl(int device, int module)
{
    logCall("getVersionsImpl", ints(device, module));
    // The state may return null here; longLongs turns that into an empty list, so an answer is
    // sent either way. The target versions are handled alike.
    const orv::velmora::hmi::dsi::LongLongList versions = longLongs(m_DsiState.getVersions(device, module));
    m_Logger << 1 << "-->ZuruDeviceInfoListener.getVersions"
             << "(" << device << ", " << module << ", list of " << versions->size() << " versions)";
    m_Listener.getVersions(device, module, versions);
}

void ZuruDeviceInfo::getTargetVersionsImpl(int device, int module)
{
    logCall("getTargetVersionsImpl", ints(device, module));
    const orv::velmora::hmi::dsi::LongLongList versions =
        longLongs(m_DsiState.getTargetVersions(device, module));
    m_Logger << 1 << "-->ZuruDeviceInfoListener.getTargetVersions"
             << "(" << device << ", " << module << ", list of " << versions->size() << " versions)";
    m_Listener.getTargetVersions(device, module, versions);
}

void ZuruDeviceInfo::getAdditionalInfoImpl(int device, int module)
{
    logCall("getAdditionalInfoImpl", ints(device, module));
    sendAdditionalInfo(device, module);
}

void ZuruDeviceInfo::toggleSelectionImpl(int device, int module, short slot)
{
    logCall("toggleSelectionImpl", ints(device, module, slot));
    m_DsiState.toggleSelection(device, module, slot);
    // Sent after the toggle and in the same task, so the infos are read from the changed state and
    // the HMI need not ask again.
    sendAdditionalInfo(device, module);
}

void ZuruDeviceInfo::sendAdditionalInfo(int device, int module)
{
    const ZuruDsiState::Infos infos = m_DsiState.getAdditionalInfo(device, module);
    m_Logger << 1 << "-->ZuruDeviceInfoListener.getAdditionalInfo(" << device << ", " << module
             << ", list of " << infos->size() << " additional infos)";
    m_Listener.getAdditionalInfo(device, module, infos);
}

void ZuruDeviceInfo::getInfoFilePathImpl(int device)
{
    logCall("getInfoFilePathImpl", ints(device));
    const std::pair<std::string, std::string> paths = m_DsiState.getInfoFilePath(device);
    // The pair is local to this call, so both paths are copied into new shared strings for the
    // listener, in the order the state gave them.
    m_Listener.getInfoFilePath(device, SharedString(new std::string(paths.first)),
                               SharedString(new std::string(paths.second)));
}

void ZuruDeviceInfo::getNumberOfPopupsImpl()
{
    logCall("getNumberOfPopupsImpl", "");
    m_Logger << 1 << "-->ZuruDeviceInfoListener.getNumberOfPopups"
             << "("
             << "0"
             << ")";
    // The count is a constant, as no popups are offered through this interface.
    m_Listener.getNumberOfPopups(0);
}

} // namespace orv::velmora::system::swdownload::dsi
