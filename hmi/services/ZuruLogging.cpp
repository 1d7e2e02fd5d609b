/*
 * Serves the HMI's questions about past updates in two halves: a public request writes an entry
 * line and hands a closure to the worker, and the matching Impl method later builds the answer and
 * passes it to the listener. The label picked by setUpdateImpl is the one piece of state kept
 * between requests; getGeneralInformationImpl sends it back, as an empty text until a label has
 * been set. Requests for sub-updates and unusual events end in NotSupportedException without
 * reaching the worker.
 */
#include "hmi/services/ZuruLogging.h"

#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "hmi/runtime/base/NotSupportedException.h"
#include "hmi/services/DsiText.h"
#include "hmi/services/ZuruDsiState.h"

#include <vector>

namespace orv::velmora::system::swdownload::dsi
{

using orv::velmora::hmi::dsi::IntList;
using orv::velmora::hmi::dsi::SharedString;
using orv::velmora::hmi::dsi::base::NotSupportedException;

namespace
{

// The fixed dates of the general information.
const char* const GENERAL_DATE = "2012.01.01. 00:00";

} // namespace

ZuruLogging::ZuruLogging(ZuruDsiState& dsiState, utils::IDownloadManagerView& downloadManager,
                         utils::ZuruWorker& worker)
    : DSIZuruLogging(0), m_DownloadManager(downloadManager), m_DsiState(dsiState),
      m_Logger("orv.system.zuru.dsi"), m_LoggingListener(0), m_Worker(worker)
{
}

ZuruLogging::~ZuruLogging()
{
    // Done in the destructor body, while the listener and the logger still exist, so the proxy
    // lets go of the provider before its members are destroyed.
    deregisterAtProxy();
}

// The closures passed here hold a bare this, which does not keep the provider alive; a task run
// after destruction would use a dead object.
void ZuruLogging::queue(const std::function<void()>& call)
{
    m_Worker.queueTask(utils::createFunctionTask(call));
}

void ZuruLogging::getHistory()
{
    m_Logger << 1 << "ZuruLogging::getHistory()";
    queue([this] { getHistoryImpl(); });
}

void ZuruLogging::setUpdate(const SharedString& label)
{
    m_Logger << 1 << "ZuruLogging::setUpdate( string " << quoted(label) << ")";
    // The task keeps the label alive until it has run.
    queue([this, label] { setUpdateImpl(label); });
}

void ZuruLogging::selectSubUpdate(int subUpdate)
{
    m_Logger << 1 << "ZuruLogging::selectSubUpdate( int32_t " << subUpdate << ")";
    throw NotSupportedException();
}

void ZuruLogging::getGeneralInformation()
{
    m_Logger << 1 << "ZuruLogging::getGeneralInformation()";
    queue([this] { getGeneralInformationImpl(); });
}

void ZuruLogging::getUnusualEvents()
{
    m_Logger << 1 << "ZuruLogging::getUnusualEvents()";
    throw NotSupportedException();
}

void ZuruLogging::getUnusualEvent(int event)
{
    m_Logger << 1 << "getUnusualEvent( int32_t " << event << ")";
    throw NotSupportedException();
}

void ZuruLogging::getHistoryImpl()
{
    m_Logger << 1 << "ZuruLogging::getHistoryImpl()";
    const DataSet history = m_DsiState.getHistories();
    m_Logger << 1 << " --> ZuruLoggingListener.getHistory(list of " << history.names->size()
             << " updates, list of " << history.infos->size() << " summaries)";
    // The names set the number of lines. With three names and two results, the third line shows
    // summary 0 instead of reading past the end of infos; a null name is logged as an empty text.
    for (std::size_t i = 0; i < history.names->size(); ++i)
    {
        const SharedString& name = (*history.names)[i];
        m_Logger << 1 << " -->   History: '" << (name ? *name : std::string()) << "' Summary: "
                 << (i < history.infos->size() ? static_cast<uint32_t>((*history.infos)[i]) : 0u);
    }
    m_LoggingListener.getHistory(history.names, history.infos);
}

void ZuruLogging::setUpdateImpl(const SharedString& label)
{
    m_Logger << 1 << "ZuruLogging::setUpdateImpl( string " << quoted(label) << ")";
    // An absent label counts as the empty one: it names no entry, so the latest plan shows.
    m_SelectedUpdate = label ? *label : std::string();
    m_DsiState.setUpdate(m_SelectedUpdate);
    m_Logger << 1 << "-->ZuruLoggingListener.setUpdate(0)";
    m_LoggingListener.setUpdate(0);
}

void ZuruLogging::getGeneralInformationImpl()
{
    m_Logger << 1 << "ZuruLogging::getGeneralInformationImpl()";
    m_Logger << 1 << "-->ZuruLoggingListener.getGeneralInformation()";
    // Of these values only the label varies. setUpdateImpl runs on the same worker, so a label
    // from a request queued earlier is already in place.
    m_LoggingListener.getGeneralInformation(true, shared(GENERAL_DATE), shared(GENERAL_DATE), false,
                                            shared(m_SelectedUpdate), shared("0"), IntList(), false, 0,
                                            IntList());
}

} // namespace orv::velmora::system::swdownload::dsi
