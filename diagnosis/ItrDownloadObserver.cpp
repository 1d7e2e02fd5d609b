/*
 * Collects the results of the device, software, signature and integrity checks and sends them as
 * one combined text report. Each callback turns its result into an error text or an OK for its
 * category, and setError and setOk store it, mark the category as received and decide whether to
 * send. Since the stored texts persist between calls, a report describes the last known state of
 * all categories and not just the one that changed.
 */
#include "diagnosis/ItrDownloadObserver.h"

#include "bus/ICommunicationClient.h"
#include "control/ObserverRegistry.h"
#include "control/api/CheckResults.h"
#include "control/api/IBackDocumentationObserver.h"
#include "control/api/IDownloadObserver.h"
#include "control/api/IModuleUpdateObserver.h"
#include "control/api/ISystemObserver.h"
#include "diagnosis/api/ItrSysconfig.h"

namespace orv::velmora::system::swdownload::utils
{

namespace
{
// Each number serves both as index into the two text arrays and as bit position in m_ReceivedMask.
constexpr int DEVICES = 0;
constexpr int SOFTWARE = 1;
constexpr int SIGNATURES = 2;
constexpr int INTEGRITY = 3;
// Bits 0 to 3, one for each category; a further category would need a further bit here.
constexpr uint8_t ALL_REPORTED = 0x0F;

// The module's own version is the current one and expectedVersion the planned one, so 12 and 15
// give "current version 12 planed version 15".
std::string describe(const IncompatibleModuleEntry& entry)
{
    return entry.device.toString() + "/" + entry.module.toString() + " current version " +
           std::to_string(entry.module.getVersion()) + " planed version " +
           std::to_string(entry.expectedVersion);
}
} // namespace

ItrDownloadObserver::ItrDownloadObserver(orv::communication::ICommunicationClient* pClient)
    : m_pClient(pClient), m_ReceivedMask(0)
{
    observers::ObserverRegistry* pRegistry = observers::ObserverRegistry::getInstance();
    // Only the check observer is one; the registry ignores the null pointers.
    pRegistry->addBackDocumentationObserver(dynamic_cast<observers::IBackDocumentationObserver*>(this));
    pRegistry->addCheckObserver(this);
    pRegistry->addDownloadObserver(dynamic_cast<observers::IDownloadObserver*>(this));
    pRegistry->addModuleUpdateObserver(dynamic_cast<observers::IModuleUpdateObserver*>(this));
    pRegistry->addSystemObserver(dynamic_cast<observers::ISystemObserver*>(this));
    // The order must follow the index constants, because sendReport pairs these names with the
    // error texts by index.
    m_Categories[DEVICES] = "device incompatible";
    m_Categories[SOFTWARE] = "SW incompatible";
    m_Categories[SIGNATURES] = "signature error";
    m_Categories[INTEGRITY] = "integrity error";
}

ItrDownloadObserver::~ItrDownloadObserver()
{
    observers::ObserverRegistry* pRegistry = observers::ObserverRegistry::getInstance();
    pRegistry->removeBackDocumentationObserver(dynamic_cast<observers::IBackDocumentationObserver*>(this));
    pRegistry->removeCheckObserver(this);
    pRegistry->removeDownloadObserver(dynamic_cast<observers::IDownloadObserver*>(this));
    pRegistry->removeModuleUpdateObserver(dynamic_cast<observers::IModuleUpdateObserver*>(this));
    pRegistry->removeSystemObserver(dynamic_cast<observers::ISystemObserver*>(this));
}

void ItrDownloadObserver::onIncompatibleDevices(const std::vector<DeviceChangeEntry>& devices)
{
    if (devices.empty())
    {
        setOk(DEVICES);
        return;
    }
    const DeviceChangeEntry& first = devices.front();
    // A single device is described by its kind, while several are reported by number and the name
    // of the first, without telling the kinds apart.
    if (devices.size() == 1)
    {
        const char* pKind = first.changeKind == DeviceChangeEntry::LOST  ? "lost"
                            : first.changeKind == DeviceChangeEntry::NEW ? "new"
                                                                         : "changed";
        setError(DEVICES, std::string("one ") + pKind + " device: " + first.device.getName());
        return;
    }
    setError(DEVICES, std::to_string(devices.size()) +
                          " new/changed/lost devices (1st: " + first.device.getName() + ")");
}

void ItrDownloadObserver::onIncompatibleModules(const std::vector<IncompatibleModuleEntry>& modules)
{
    if (modules.empty())
    {
        setOk(SOFTWARE);
        return;
    }
    if (modules.size() == 1)
    {
        setError(SOFTWARE, "one incompatible module: " + describe(modules.front()));
        return;
    }
    setError(SOFTWARE, std::to_string(modules.size()) +
                           " incompatible modules (1st: " + describe(modules.front()) + ")");
}

// Settles two categories in one call, signatures first. With errors in both, two reports go out,
// and the first still carries the integrity text from before this call.
void ItrDownloadObserver::onIntegrityCheckResult(const IntegrityCheckResult& result)
{
    if (result.signatureErrors.empty())
    {
        setOk(SIGNATURES);
    }
    else
    {
        std::string text =
            "wrong signature of info file of module " + result.signatureErrors.front().toString();
        // The first module is already named, so only the rest is counted: three errors give "and 2
        // other module(s)".
        if (result.signatureErrors.size() > 1)
        {
            text += " and " + std::to_string(result.signatureErrors.size() - 1) + " other module(s)";
        }
        setError(SIGNATURES, text);
    }
    if (result.integrityErrors.empty())
    {
        setOk(INTEGRITY);
    }
    else
    {
        const IntegrityErrorEntry& first = result.integrityErrors.front();
        std::string text =
            "wrong hash value of file " + first.fileName + " in module " + first.module.toString();
        if (result.integrityErrors.size() > 1)
        {
            text += " and " + std::to_string(result.integrityErrors.size() - 1) + " other file(s)";
        }
        setError(INTEGRITY, text);
    }
}

// Replaces the category's earlier text and sends at once, even if other categories have not been
// reported yet; those simply do not appear in the report.
void ItrDownloadObserver::setError(int category, const std::string& text)
{
    m_ErrorTexts[category] = text;
    m_ReceivedMask = static_cast<uint8_t>(m_ReceivedMask | (1U << category));
    sendReport();
}

// Clears an earlier error, but holds the report back until every category has been heard. With
// four good results in index order the mask goes 0x01, 0x03, 0x07, 0x0F, and only the last one
// sends. The mask is never reset, so from then on each OK sends as well.
void ItrDownloadObserver::setOk(int category)
{
    m_ErrorTexts[category].clear();
    m_ReceivedMask = static_cast<uint8_t>(m_ReceivedMask | (1U << category));
    if ((m_ReceivedMask & ALL_REPORTED) == ALL_REPORTED)
    {
        sendReport();
    }
}

// Goes through the categories in index order, so the names in the summary and the texts in the
// details line up. A category without error has an empty text and is left out.
void ItrDownloadObserver::sendReport()
{
    std::string categories;
    std::string details;
    // The heading doubles as the first separator, so it appears only if there is an error. Errors
    // in categories 0 and 3 give "errors: device incompatible / integrity error"; without errors
    // both strings stay empty and the empty report is still sent.
    std::string categorySeparator = "errors: ";
    std::string detailSeparator;
    for (int i = 0; i < CATEGORIES; ++i)
    {
        if (!m_ErrorTexts[i].empty())
        {
            categories += categorySeparator + m_Categories[i];
            details += detailSeparator + m_ErrorTexts[i];
            categorySeparator = " / ";
            detailSeparator = " / ";
        }
    }
    itr::ItrSysconfig record;
    record.setSummary(categories);
    record.setDetails(details);
    // The process's client is looked up at each report and not in the constructor, so it need not
    // exist yet when this object is made.
    orv::communication::ICommunicationClient* pClient =
        m_pClient != nullptr ? m_pClient : orv::communication::ICommunicationClient::getInstance();
    // Without a client the report is dropped; the stored texts remain and go into the next one.
    if (pClient == nullptr)
    {
        return;
    }
    orv::communication::event::OrvEventPtr event(
        new itr::ItrSysconfigEvent(itr::ORVEVENT_ITR_SYSCONFIG, record));
    pClient->send(event);
}

} // namespace orv::velmora::system::swdownload::utils
