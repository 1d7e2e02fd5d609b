#ifndef KARVEX_DIAGNOSIS_ZURUDIAGNOSIS_H
#define KARVEX_DIAGNOSIS_ZURUDIAGNOSIS_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "diagnosis/DiagnosisDownloadObserver.h"
#include "diagnosis/ExternDeviceBusState.h"
#include "diagnosis/api/DiagnosisEvents.h"
#include "diagnosis/api/IAbtEepromAnswerSender.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::common::execution
{
class Task;
}

namespace orv::velmora::system::swdownload
{
class DownloadManager;
namespace device::abt
{
class AbtEEpromService;
}
namespace utils
{
class ZuruWorker;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::diagnosis
{

/**
 * The download service's side of the vehicle diagnosis. Every request of the tester is
 * copied off the dispatch thread into a task on the diagnosis worker (worker 3), which
 * answers on the bus; the coding request and the bus's lost-event notice are handled on
 * the dispatch thread. The owned DiagnosisDownloadObserver turns the update steps into the
 * notifications below, on whichever thread reports them. EEPROM and adaption requests go
 * to the display EEPROM service, which answers through the four Ack senders.
 *
 * Nothing is written after construction except m_Medium, which only worker 3 touches.
 */
class ZuruDiagnosis : public orv::communication::IComReceive,
                      public orv::communication::IEventSerializer,
                      public IAbtEepromAnswerSender
{
public:
    /// pEepromService empty: the unit has no display EEPROM, such requests are refused.
    /// The two flags go to the external device bus state: value 8264 and value 8372 are
    /// configured. Subscribes at once and tells the tester where the unit stands.
    ZuruDiagnosis(const orv::common::types::SmartPtr<device::abt::AbtEEpromService>& pEepromService,
                  DownloadManager& downloadManager, utils::ZuruWorker& worker, bool externalDevicesConfigured,
                  bool mostConfigured);
    ~ZuruDiagnosis() override;
    ZuruDiagnosis(const ZuruDiagnosis&) = delete;
    ZuruDiagnosis& operator=(const ZuruDiagnosis&) = delete;

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    /// The one way out for every answer and notification.
    void sendEvent(orv::communication::event::OrvEventPtr event);

    // Routines (worker 3).
    void startUpdateWithRelease(payload::T_RoutineControl_ZURU_Start start);
    void chooseMedium(payload::T_RoutineControl_ZURU_Quellenwahl code);
    void showBackDocumentationScreen();
    void zuruConfirmation();

    // Read-outs and the EEPROM relay (worker 3).
    void sendDeviceListInfo();
    void sendTrainNameList();
    void sendDownloadStatus();
    void sendMediumStatus();
    void writeAbtData(uint16_t address, std::vector<uint8_t> data);
    void readAbtData(uint16_t address, uint16_t length);
    void writeAbtAdaptionData(payload::C_DiagRequest_AdaptionDataZuru values);
    void readAbtAdaptionData(payload::C_DiagResponse_AdaptionDataZuru mask);

    // Answers of the display EEPROM service (its worker).
    void sendReadAbtAdaptionDataAck(const AdaptionValues& values) override;
    void sendWriteAbtAdaptionDataAck(const AdaptionMask& written) override;
    void sendReadAbtDataAck(uint16_t address, const std::vector<uint8_t>& data) override;
    void sendWriteAbtDataAck(uint16_t address, uint16_t count) override;

    // Notifications (the thread that reports the step).
    void enterZuruSelect();
    void exitZuruSelect();
    void startDownload();
    void startSoftwareUpdate();
    void updateFinished(bool success);
    void startBackdocumentation();
    void abortBackDocumentation();
    void finishBackDocumentation(bool deviceTableStored, bool backDocumentationStarted);
    void sendZuruErrorOccured();
    void sendSoftwareIncompatible(const std::string& deviceName, const std::string& moduleName, uint8_t flags,
                                  uint8_t count);
    void sendDeviceChanges(const std::string& deviceName, uint8_t index, uint8_t busKind, uint8_t flags,
                           uint8_t count);
    void sendFlashError();

    /// The three-character code of a device in the notification records.
    static std::string abbreviateDevice(const std::string& deviceName, orv::common::logging::Logger& logger);

private:
    /// The medium identifier of the download manager's list for a tester's code; 0 for none.
    static uint32_t mediumOf(payload::T_RoutineControl_ZURU_Quellenwahl code, uint32_t current);
    void sendPlain(uint32_t id);
    void sendRoutineAnswer(uint32_t id, int32_t answer);
    /// Reads every mount point of the chosen medium; the last one's releases stay current.
    void detectReleasesOfChosenMedium();
    template <class EventT>
    const EventT* payloadOf(const orv::communication::event::OrvEvent& event, const char* pWrongData);
    void queue(orv::common::types::SmartPtr<orv::common::execution::Task> task);

    orv::common::logging::Logger m_Logger;
    DownloadManager* const m_pDownloadManager;
    const orv::common::types::SmartPtr<device::abt::AbtEEpromService> m_AbtEEpromService;
    // Before the observer: a step may be reported as soon as it is registered.
    utils::ZuruWorker* const m_pWorker;
    orv::communication::ICommunicationClient* const m_pComClient;
    DiagnosisDownloadObserver m_DownloadObserver;
    std::vector<uint32_t> m_SupportedEvents;
    uint32_t m_Medium; // worker 3 only
    ExternDeviceBusState m_ExternDeviceBusState;
};

/// The module name without the leading prefixes "orv.", "ext.", "common.", "communication.",
/// "velmora.", "system.", each tried once in that order while the name is longer than six.
std::string shortenModuleName(const std::string& moduleName);

} // namespace orv::velmora::system::swdownload::diagnosis

#endif
