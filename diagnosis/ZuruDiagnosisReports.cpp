// What the service tells the tester: the read-outs, the EEPROM relay with its answers, and
// the notifications of each update step.
#include "control/DownloadManager.h"
#include "control/api/DownloadDeviceList.h"
#include "control/api/progress/IProgressTracker.h"
#include "devices/can/AbtEEpromService.h"
#include "diagnosis/ZuruDiagnosis.h"
#include "foundation/TextUtils.h"
#include "metainfo/DownloadPlan.h"
#include "metainfo/api/module/ModuleIdentifier.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>

namespace orv::velmora::system::swdownload::diagnosis
{

using orv::communication::event::OrvEventPtr;
using payload::FunctionModuleIdentification;
using payload::SoftwareModulesStatus;

namespace
{
// Module entries of this type give a record's bootloader version; entries of every other type
// count as the application.
constexpr uint32_t MODULE_TYPE_BOOTLOADER = 1;

// Copies the text up to its first NUL into the field, from position at on; the rest stays.
void copyText(SoftwareModulesStatus& record, size_t at, const std::string& text, size_t count)
{
    // Three limits end the copy: the caller's count, the end of the field and the end of the text.
    // With at 3 and count 3, at most positions 3, 4 and 5 are written, and a text of two
    // characters leaves position 5 as it was. No terminating NUL is added.
    for (size_t i = 0; i < count && at + i < SoftwareModulesStatus::TEXT_SIZE && i < text.size(); ++i)
    {
        if (text[i] == '\0')
        {
            return;
        }
        record.m_Text[at + i] = text[i];
    }
}
} // namespace

// ---- read-outs ----

void ZuruDiagnosis::sendDeviceListInfo()
{
    // Builds one record per distinct module name of each device that is not external. The list is
    // sent even when no record came together, so the request is answered in that case too.
    m_Logger << 1 << "ZuruDiagnosis::sendDeviceListInfo";
    std::vector<FunctionModuleIdentification> records;
    const device::DownloadDeviceList devices = m_pDownloadManager->getDownloadDevices();
    const device::ExternalDeviceInfoList external = devices.getExternalDeviceInfoList();
    std::set<std::string> externalNames;
    for (const auto& info : external)
    {
        // External devices are matched by name, because the loop below skips any device whose name
        // is in this set.
        externalNames.insert(info.getIdentifier().getName());
    }
    // The record limit is tested here and again in the module loop. Once it is reached, the
    // remaining modules and devices are left out and the shortened list is sent.
    for (auto device = devices.begin();
         device != devices.end() && records.size() < FunctionModuleIdentification::MAX_RECORDS; ++device)
    {
        const std::string deviceName = device->first.getName();
        if (externalNames.count(deviceName) != 0)
        {
            continue;
        }
        std::vector<module::ModuleIdentifier> modules;
        try
        {
            modules = device->second->getCurrentSwVersions();
        }
        catch (const std::exception& e)
        {
            // A device that fails to report its versions leaves modules empty, so it adds no
            // record, and the loop goes on with the next device.
            m_Logger << 5 << "Could not retrieve SW Version from device: " << deviceName
                     << " Reason: " << e.what();
        }
        // The index of each name's entries, so that a device of many modules is walked once.
        std::map<std::string, std::vector<size_t>> entriesOf;
        for (size_t i = 0; i < modules.size(); ++i)
        {
            entriesOf[modules[i].getModuleName()].push_back(i);
        }
        std::set<std::string> taken;
        for (size_t i = 0; i < modules.size() && records.size() < FunctionModuleIdentification::MAX_RECORDS;
             ++i)
        {
            const std::string moduleName = modules[i].getModuleName();
            // The first entry of a name builds the record for all entries of that name, so later
            // ones are skipped here. Records therefore follow the order in which names first
            // appear.
            if (!taken.insert(moduleName).second)
            {
                continue;
            }
            FunctionModuleIdentification record;
            FunctionModuleIdentification::setName(record.m_DeviceName, deviceName);
            FunctionModuleIdentification::setName(record.m_ModuleName, moduleName);
            // The hardware index comes from the first entry of the name, whereas the versions
            // below are gathered from all of them.
            record.m_HardwareIndex = modules[i].getHardwareIndex();
            // Merges the bootloader and the application of one module into a single record. Two
            // entries named "x", one of type 1 with version 5 and one of another type with version
            // 7, give one record with bootloader 5 and application 7. If several entries have the
            // same kind, the last one wins; a kind that does not occur keeps the record's initial
            // value.
            for (size_t entry : entriesOf[moduleName])
            {
                if (modules[entry].getModuleType() == MODULE_TYPE_BOOTLOADER)
                {
                    record.m_BootloaderVersion = modules[entry].getVersion();
                }
                else
                {
                    record.m_ApplicationVersion = modules[entry].getVersion();
                }
            }
            records.push_back(record);
        }
    }
    sendEvent(OrvEventPtr(new DeviceListEvent(events::DEVICE_LIST, records)));
}

// Offers the releases of the medium chosen earlier, held in m_Medium. Mount points are tried in
// the map's order and the first that yields a release ends the search, so names from several mount
// points are never mixed. If the medium is not in the list, or nothing is found, an empty list is
// sent.
void ZuruDiagnosis::sendTrainNameList()
{
    m_Logger << 1 << "ZuruDiagnosis::sendTrainNameList";
    m_Logger << 1 << "ZuruDiagnosis::sendTrainNameList inside ZURU_SELECT " << m_Medium;
    std::vector<std::string> names;
    const media::IMediaSource::MediumMap media = m_pDownloadManager->getMediumList();
    const auto entry = media.find(m_Medium);
    if (entry != media.end())
    {
        for (const std::string& mountPoint : entry->second)
        {
            m_Logger << 1 << "ZuruDiagnosis::sendTrainNameList check medium " << m_Medium << " "
                     << mountPoint;
            try
            {
                names = m_pDownloadManager->getAvailableReleases(m_Medium, mountPoint, true);
            }
            catch (const std::exception& e)
            {
                // The tester still gets its answer; the next mount point may offer releases.
                m_Logger << 5 << "ZuruDiagnosis::sendTrainNameList: " << mountPoint << ": " << e.what();
                names.clear();
            }
            if (!names.empty())
            {
                break;
            }
        }
    }
    if (!names.empty())
    {
        m_Logger << 1 << "ZuruDiagnosis::sendTrainNameList: size:" << names.size()
                 << " First: " << names.front();
    }
    sendEvent(OrvEventPtr(new TrainNameListEvent(events::TRAIN_NAME_LIST, names)));
}

// Translates the download manager's state into the status for the tester. Fields that a branch
// does not set keep the payload's initial values; the module counts, for example, are filled only
// while an update is running.
void ZuruDiagnosis::sendDownloadStatus()
{
    m_Logger << 1 << "ZuruDiagnosis::sendDownloadStatus";
    payload::ZURUTriggerReturnDownloadStatus status;
    switch (m_pDownloadManager->getState())
    {
    // Idle and state 2 are answered with the status just as it was constructed.
    case DownloadManager::STATE_IDLE:
    case 2:
        break;
    case DownloadManager::STATE_STARTED:
        // Not answered while an update waits to run; the tester's own time-out applies.
        return;
    case DownloadManager::STATE_RUNNING:
    {
        progress::IProgressTracker& tracker = m_pDownloadManager->getProgressTracker();
        status.m_DownloadStatus = payload::ZURUTriggerReturnDownloadStatus::RUNNING;
        status.m_ModulesStarted = static_cast<uint16_t>(tracker.getStartedModuleCount());
        status.m_ModulesTotal = static_cast<uint16_t>(tracker.getModuleCount());
        break;
    }
    case DownloadManager::STATE_FINISHED:
        // The update just finished is the current plan; the history holds it only once the
        // back documentation has closed it.
        status.m_DownloadStatus = m_pDownloadManager->getCurrentDownloadPlan().getUpdateResult() == 2
                                      ? payload::ZURUTriggerReturnDownloadStatus::SUCCEEDED
                                      : payload::ZURUTriggerReturnDownloadStatus::FAILED;
        break;
    case DownloadManager::STATE_BACK_DOCUMENTATION:
        status.m_DownloadStatus = payload::ZURUTriggerReturnDownloadStatus::BACK_DOCUMENTATION;
        break;
    case DownloadManager::STATE_FAILED:
        status.m_DownloadStatus = payload::ZURUTriggerReturnDownloadStatus::FAILED;
        break;
    default:
        m_Logger << 5 << "ZuruDiagnosis::sendDownloadStatus: unknown download state, no answer";
        return;
    }
    sendEvent(OrvEventPtr(new DownloadStatusEvent(events::DOWNLOAD_STATUS, status)));
}

// Each flag is inverted: it is 0 when the manager is in the state tested and 1 otherwise. Idle
// gives 0, 1, 1; started gives 1, 0, 1; failed gives 1, 1, 0; any other state gives 1, 1, 1.
void ZuruDiagnosis::sendMediumStatus()
{
    m_Logger << 1 << "ZuruDiagnosis::sendMediumStatus";
    payload::UpdateStatusMedium status;
    status.m_FirstStatus = m_pDownloadManager->getState() != DownloadManager::STATE_IDLE ? 1 : 0;
    status.m_SecondStatus = m_pDownloadManager->getState() != DownloadManager::STATE_STARTED ? 1 : 0;
    status.m_ThirdStatus = m_pDownloadManager->getState() != DownloadManager::STATE_FAILED ? 1 : 0;
    sendEvent(OrvEventPtr(new MediumStatusEvent(events::MEDIUM_STATUS, status)));
}

// ---- the EEPROM relay ----

void ZuruDiagnosis::writeAbtData(uint16_t address, std::vector<uint8_t> data)
{
    // Without the EEPROM service the request ends with a log entry and no event is sent. The same
    // holds for the three relay methods that follow.
    if (!m_AbtEEpromService)
    {
        m_Logger << 4 << "ZuruDiagnosis::writeAbtData: "
                 << "Can't write! ABT not available! ";
        return;
    }
    m_Logger << 1 << "ZuruDiagnosis::writeAbtData";
    // Passing this names the object as receiver of the answer, which comes back through
    // sendWriteAbtDataAck. The tester's answer is sent there and not here, so this object has to
    // exist until the service has answered.
    m_AbtEEpromService->writeEEProm(address, data, this);
}

void ZuruDiagnosis::readAbtData(uint16_t address, uint16_t length)
{
    if (!m_AbtEEpromService)
    {
        m_Logger << 4 << "ZuruDiagnosis::readAbtData: "
                 << "Can't read! ABT not available! ";
        return;
    }
    m_Logger << 1 << "ZuruDiagnosis::readAbtData";
    m_AbtEEpromService->readEEProm(address, length, this);
}

void ZuruDiagnosis::writeAbtAdaptionData(payload::C_DiagRequest_AdaptionDataZuru values)
{
    if (!m_AbtEEpromService)
    {
        m_Logger << 4 << "ZuruDiagnosis::writeAbtAdaptionData: "
                 << "Can't write! ABT not available! ";
        return;
    }
    m_Logger << 1 << "ZuruDiagnosis::writeAbtAdaptionData";
    m_AbtEEpromService->writeAdaptionData(values, this);
}

void ZuruDiagnosis::readAbtAdaptionData(payload::C_DiagResponse_AdaptionDataZuru mask)
{
    if (!m_AbtEEpromService)
    {
        m_Logger << 4 << "ZuruDiagnosis::readAbtAdaptionData: "
                 << "Can't read! ABT not available! ";
        return;
    }
    m_Logger << 1 << "ZuruDiagnosis::readAbtAdaptionData";
    m_AbtEEpromService->readAdaptionData(mask, this);
}

void ZuruDiagnosis::sendWriteAbtDataAck(uint16_t address, uint16_t count)
{
    m_Logger << 1 << "ZuruDiagnosis::sendWriteAbtDataAck";
    payload::T_ZuruEepromDataRequestResponse answer;
    answer.m_Address = address;
    answer.m_Length = count;
    sendEvent(OrvEventPtr(new EepromRangeEvent(events::WRITE_ABT_EEPROM_ANSWER, answer)));
}

void ZuruDiagnosis::sendReadAbtDataAck(uint16_t address, const std::vector<uint8_t>& data)
{
    m_Logger << 1 << "ZuruDiagnosis::sendReadAbtDataAck";
    payload::T_ZuruAbtEepromData answer;
    answer.m_Address = address;
    answer.m_Data = data;
    sendEvent(OrvEventPtr(new EepromDataEvent(events::READ_ABT_EEPROM_ANSWER, answer)));
}

void ZuruDiagnosis::sendWriteAbtAdaptionDataAck(const AdaptionMask& written)
{
    m_Logger << 1 << "ZuruDiagnosis::sendWriteAbtAdaptionDataAck";
    payload::C_DiagResponse_AdaptionDataZuru answer;
    // Only the mask of the written values goes back to the tester, not the values themselves. It
    // is moved into the response type that the event carries.
    answer.setMask(written.getMask());
    sendEvent(OrvEventPtr(new AdaptionMaskEvent(events::ADAPTION_WRITING_ANSWER, answer)));
}

void ZuruDiagnosis::sendReadAbtAdaptionDataAck(const AdaptionValues& values)
{
    m_Logger << 1 << "ZuruDiagnosis::sendReadAbtAdaptionDataAck";
    sendEvent(OrvEventPtr(new AdaptionValuesEvent(events::ADAPTION_READING_ANSWER, values)));
}

// ---- notifications ----

void ZuruDiagnosis::enterZuruSelect()
{
    m_Logger << 1 << "ZuruDiagnosis::enterZuruSelect";
    sendPlain(events::ENTER_ZURU_SELECT);
}

void ZuruDiagnosis::exitZuruSelect()
{
    m_Logger << 1 << "ZuruDiagnosis::exitZuruSelect";
    sendPlain(events::EXIT_ZURU_SELECT);
}

void ZuruDiagnosis::startBackdocumentation()
{
    m_Logger << 1 << "ZuruDiagnosis::startBackdocumentation";
    sendPlain(events::BACK_DOCUMENTATION_STARTED);
}

void ZuruDiagnosis::abortBackDocumentation()
{
    m_Logger << 1 << "ZuruDiagnosis::abortBackDocumentation";
    sendPlain(events::BACK_DOCUMENTATION_ABORTED);
}

void ZuruDiagnosis::sendZuruErrorOccured()
{
    m_Logger << 1 << "ZuruDiagnosis::sendZuruErrorOccured";
    sendPlain(events::ZURU_ERROR_OCCURED);
}

void ZuruDiagnosis::startDownload()
{
    // For a customer update the tester is not told of the start. startSoftwareUpdate applies the
    // same test before it sends either of its two events.
    if (m_pDownloadManager->isUserZuru())
    {
        m_Logger << 1 << "startDownload"
                 << ": no action, since customer update";
        return;
    }
    m_Logger << 1 << "ZuruDiagnosis::startDownload";
    sendPlain(events::DOWNLOAD_STARTED);
}

void ZuruDiagnosis::startSoftwareUpdate()
{
    if (m_pDownloadManager->isUserZuru())
    {
        m_Logger << 1 << "startSoftwareUpdate"
                 << ": no action, since customer update";
        return;
    }
    m_Logger << 1 << "ZuruDiagnosis::startSoftwareUpdate";
    // The start is reported twice: first as a module status record with status 0 and the text
    // "START", then as a plain event. sendDeviceChanges uses the same event id for its records but
    // sets status 1, so the status tells the two apart.
    SoftwareModulesStatus record;
    record.m_Status = 0;
    record.m_Info[0] = 0x80;
    record.m_Info[1] = 0;
    record.m_Info[2] = 1;
    // Copies the five letters without the terminating NUL; the rest of the field keeps its initial
    // content.
    std::memcpy(record.m_Text, "START", 5);
    sendEvent(OrvEventPtr(new ModulesStatusEvent(events::SOFTWARE_MODULES_STATUS, record)));
    sendPlain(events::SOFTWARE_UPDATE_STARTED);
}

// Sends two events in a fixed order: first that the update has ended, then how it ended. A failure
// goes out as the general error notification.
void ZuruDiagnosis::updateFinished(bool success)
{
    m_Logger << 1 << "ZuruDiagnosis::updateFinished with " << (success ? 1 : 0) << ".";
    sendPlain(events::UPDATE_FINISHED);
    if (success)
    {
        sendPlain(events::UPDATE_SUCCEEDED);
    }
    else
    {
        sendZuruErrorOccured();
    }
}

void ZuruDiagnosis::finishBackDocumentation(bool deviceTableStored, bool)
{
    // If the device table was not stored, no event is sent and the tester does not hear of the
    // finish.
    if (deviceTableStored)
    {
        sendPlain(events::BACK_DOCUMENTATION_FINISHED);
    }
}

void ZuruDiagnosis::sendSoftwareIncompatible(const std::string& deviceName, const std::string& moduleName,
                                             uint8_t flags, uint8_t count)
{
    m_Logger << 1 << "ZuruDiagnosis::sendSoftwareIncompatible " << static_cast<unsigned>(count);
    SoftwareModulesStatus record;
    record.m_Info[0] = flags;
    // A count of 0 still sends a record, with status 0, the flags and no names. Only a count above
    // 0 fills in the count, the device kind and the text.
    if (count == 0)
    {
        record.m_Status = 0;
    }
    else
    {
        record.m_Status = 1;
        record.m_Info[1] = count;
        uint8_t deviceKind = 0;
        if (deviceName.compare(0, 3, "cpu") == 0 || deviceName.compare(0, 4, "main") == 0)
        {
            // "mainstd" and names starting with "cpu" give kind 1, other names starting with
            // "main" give kind 2, and the remaining devices keep 0. For kinds 1 and 2 this byte
            // stands in for the device code, which leaves the whole text field to the module name.
            deviceKind = deviceName.compare(0, 4, "main") == 0 && deviceName != "mainstd" ? 2 : 1;
            copyText(record, 0, shortenModuleName(moduleName), SoftwareModulesStatus::TEXT_SIZE);
        }
        else
        {
            // The device code takes positions 0 to 2 and the start of the shortened module name
            // positions 3 to 5. Device "front" with module "orv.common.audio" gives "PQFaud": the
            // code is PQF, and "audio" is what remains of the module name.
            copyText(record, 0, abbreviateDevice(deviceName, m_Logger), 3);
            copyText(record, 3, shortenModuleName(moduleName), 3);
        }
        record.m_Info[2] = deviceKind;
    }
    sendEvent(OrvEventPtr(new ModulesStatusEvent(events::SOFTWARE_INCOMPATIBLE, record)));
}

void ZuruDiagnosis::sendDeviceChanges(const std::string& deviceName, uint8_t index, uint8_t busKind,
                                      uint8_t flags, uint8_t count)
{
    if (count == 0)
    {
        m_Logger << 1 << "sendDeviceChanges"
                 << ": no changes -> not sending DTC 613 event";
        return;
    }
    // This is a test for equality, so the event is held back only when the flags hold the lost
    // value and nothing else. A loss reported together with another change is still sent.
    if (flags == DiagnosisDownloadObserver::FLAG_DEVICE_LOST)
    {
        m_Logger << 2 << "sendDeviceChanges"
                 << ": just removal of " << static_cast<unsigned>(count) << " device"
                 << utils::pluralEnding(count) << " detected -> not sending DTC 613 event";
        return;
    }
    m_Logger << 3 << "sendDeviceChanges"
             << ": " << static_cast<unsigned>(count) << " device change" << utils::pluralEnding(count)
             << " detected -> sending DTC 613 event";
    SoftwareModulesStatus record;
    record.m_Status = 1;
    record.m_Info[0] = flags;
    record.m_Info[1] = count;
    record.m_Info[2] = 0;
    // The text has six characters: device code, dash, index digit and bus character. Device
    // "touch" with index 2 and bus kind 1 gives "PQT-2A". It names a single device, while
    // m_Info[1] carries the count of all changes.
    copyText(record, 0, abbreviateDevice(deviceName, m_Logger), 3);
    record.m_Text[3] = '-';
    record.m_Text[4] = index <= 9 ? static_cast<char>('0' + index) : '?';
    static const char s_BusCharacters[] = "-AKM456789";
    // The string holds ten characters, one for each bus kind from 0 to 9. The range test keeps the
    // access inside it, and larger values show as '?', as does an index above 9.
    record.m_Text[5] = busKind <= 9 ? s_BusCharacters[busKind] : '?';
    sendEvent(OrvEventPtr(new ModulesStatusEvent(events::SOFTWARE_MODULES_STATUS, record)));
}

void ZuruDiagnosis::sendFlashError()
{
    m_Logger << 6 << "sendFlashError"
             << ": !!! !!! !!! WOULD send DTC 266 (ORVEVENT_DTC_ERROR_IN_FLASH) !!! !!! !!!";
}

std::string ZuruDiagnosis::abbreviateDevice(const std::string& deviceName,
                                            orv::common::logging::Logger& logger)
{
    logger << 1 << "ZuruDiagnosis::abbreviateDevice";
    static const std::pair<const char*, const char*> s_WholeNames[] = {
        {"front", "PQF"},     {"touch", "PQT"},       {"prox", "PQP"},      {"inic", "INC"},
        {"mapupdate", "MAP"}, {"personalpoi", "POI"}, {"bluetooth", "BLT"}, {"powerc", "PWC"}};
    std::string code;
    // "cpu" and "main" are matched as prefixes, while the table below needs the whole name.
    // "front" therefore gives PQF, but "frontleft" is not found there and falls back to its first
    // three letters. Comparing is also valid for names shorter than the prefix; they simply do not
    // match.
    if (deviceName.compare(0, 3, "cpu") == 0)
    {
        code = "CPU";
    }
    else if (deviceName.compare(0, 4, "main") == 0)
    {
        code = deviceName == "mainstd" ? "STD" : "SLV";
    }
    else
    {
        for (const auto& entry : s_WholeNames)
        {
            if (deviceName == entry.first)
            {
                code = entry.second;
                break;
            }
        }
        // An empty code means that no table entry matched, so the codes in the table must not be
        // empty. The fallback keeps the spelling of the name: "radio" becomes "rad".
        if (code.empty())
        {
            logger << 2 << "No name mapping for device: " << deviceName;
            code = deviceName.substr(0, 3);
        }
    }
    // Callers place the code in a field of three characters, so shorter names are padded: "ab"
    // becomes "ab " and an empty name three spaces.
    code.resize(3, ' ');
    return code;
}

std::string shortenModuleName(const std::string& moduleName)
{
    static const char* const s_Prefixes[] = {"orv.",           "ext.",     "common.",
                                             "communication.", "velmora.", "system."};
    std::string name = moduleName;
    // One pass in the order of the table, so a prefix is removed only if it leads the name when
    // its turn comes. "orv.velmora.system.audio" loses "orv.", "velmora." and "system." and leaves
    // "audio". In "system.orv.audio" only "system." goes, because "orv." was tried before it.
    for (const char* pPrefix : s_Prefixes)
    {
        // The length is tested again before each prefix, so a name of six characters or fewer is
        // kept as it is: "orv.ab" stays whole, while "orv.abc" becomes "abc".
        if (name.size() <= 6)
        {
            break;
        }
        const size_t length = std::strlen(pPrefix);
        if (name.compare(0, length, pPrefix) == 0)
        {
            name.erase(0, length);
        }
    }
    return name;
}

} // namespace orv::velmora::system::swdownload::diagnosis
