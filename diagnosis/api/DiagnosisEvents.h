#ifndef KARVEX_DIAGNOSIS_API_DIAGNOSISEVENTS_H
#define KARVEX_DIAGNOSIS_API_DIAGNOSISEVENTS_H

// The diagnosis events of the software download: every id, and the event type that carries
// each payload. The service, the stand-in tester and the tests use these and no other copy.

#include "bus/event/OrvTemplateEvent.h"
#include "diagnosis/api/C_CodingInformation.h"
#include "diagnosis/api/C_DiagRequest_AdaptionDataZuru.h"
#include "diagnosis/api/DiagnosisPayloads.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::diagnosis
{

namespace events
{
// Requests of the tester (received by the service).
constexpr uint32_t ZURU_CONFIRMATION = 0x08030709;
constexpr uint32_t ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL = 0x08030747;
constexpr uint32_t ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START = 0x08030749;
constexpr uint32_t SHOW_BACK_DOCUMENTATION = 0x0803074B;
constexpr uint32_t ORVEVENT_CODING_CARCOM_DIAG_REQUEST = 0x080307B2;
constexpr uint32_t ORVEVENT_ADAPTION_WRITING_REQUEST_CARCOM_TO_ZURU = 0x080307EB;
constexpr uint32_t ORVEVENT_ADAPTION_READING_REQUEST_CARCOM_TO_ZURU = 0x080307ED;
constexpr uint32_t TRAIN_NAME_LIST_REQUEST = 0x08030806;
constexpr uint32_t DOWNLOAD_STATUS_REQUEST = 0x08030808;
constexpr uint32_t MEDIUM_STATUS_REQUEST = 0x0803080A;
constexpr uint32_t ORVEVENT_ZURU_WRITE_ABT_EEPROM = 0x0803081B;
constexpr uint32_t READ_ABT_EEPROM = 0x0803081D;
constexpr uint32_t DEVICE_LIST_REQUEST = 0x080308B3;
/// The bus's notice of an event it could not deliver (two ints: the id, an error code).
constexpr uint32_t LOST_EVENT_NOTICE = 0x08100005;

// Answers and notifications (sent by the service).
constexpr uint32_t MEDIUM_CHOICE_ANSWER = 0x08030748;
constexpr uint32_t START_ANSWER = 0x0803074A;
constexpr uint32_t BACK_DOCUMENTATION_ANSWER = 0x0803074C;
constexpr uint32_t ADAPTION_WRITING_ANSWER = 0x080307EC;
constexpr uint32_t ADAPTION_READING_ANSWER = 0x080307EE;
constexpr uint32_t TRAIN_NAME_LIST = 0x08030807;
constexpr uint32_t DOWNLOAD_STATUS = 0x08030809;
constexpr uint32_t MEDIUM_STATUS = 0x0803080B;
constexpr uint32_t SOFTWARE_MODULES_STATUS = 0x0803080E;
constexpr uint32_t SOFTWARE_INCOMPATIBLE = 0x0803080F;
constexpr uint32_t ENTER_ZURU_SELECT = 0x08030815;
constexpr uint32_t EXIT_ZURU_SELECT = 0x08030816;
constexpr uint32_t SOFTWARE_UPDATE_STARTED = 0x08030817;
constexpr uint32_t UPDATE_FINISHED = 0x08030818;
constexpr uint32_t BACK_DOCUMENTATION_STARTED = 0x08030819;
constexpr uint32_t BACK_DOCUMENTATION_ABORTED = 0x0803081A;
constexpr uint32_t WRITE_ABT_EEPROM_ANSWER = 0x0803081C;
constexpr uint32_t READ_ABT_EEPROM_ANSWER = 0x0803081E;
constexpr uint32_t DOWNLOAD_STARTED = 0x0803083C;
constexpr uint32_t UPDATE_SUCCEEDED = 0x0803083D;
constexpr uint32_t ZURU_IDLE = 0x0803087A;
constexpr uint32_t BACK_DOCUMENTATION_FINISHED = 0x0803087B;
constexpr uint32_t DEVICE_LIST = 0x080308B4;
constexpr uint32_t ZURU_ERROR_OCCURED = 0x080308CC;

/// The requests the service registers, in the order it registers them.
const std::vector<uint32_t>& requestIds();
/// The answers and notifications the service sends, in id order.
const std::vector<uint32_t>& sentIds();
/// A name for an id of either list, for logs and the stand-in tester ("0x..." otherwise).
std::string nameOf(uint32_t id);
/// What a routine answer (MEDIUM_CHOICE_ANSWER, START_ANSWER, BACK_DOCUMENTATION_ANSWER) with
/// that T_RoutineStopReasons value means for its routine ("medium refused", "update started",
/// ...), for logs and the stand-in tester; empty for another id or a value it never carries.
std::string routineAnswerMeaning(uint32_t answerId, int32_t reason);
} // namespace events

namespace payload
{
using orv::carcom::diagnosis::interfaces::general::C_CodingInformation;
using orv::carcom::diagnosis::interfaces::routines::enums::T_RoutineControl_ZURU_Quellenwahl;
using orv::carcom::diagnosis::interfaces::routines::enums::T_RoutineStopReasons;
using orv::carcom::diagnosis::interfaces::routines::structs::T_RoutineControl_ZURU_Start;
using orv::carcom::diagnosis::interfaces::zuru::C_DiagRequest_AdaptionDataZuru;
using orv::carcom::diagnosis::interfaces::zuru::C_DiagResponse_AdaptionDataZuru;
using orv::carcom::diagnosis::interfaces::zuru::structs::FunctionModuleIdentification;
using orv::carcom::diagnosis::interfaces::zuru::structs::SoftwareModulesStatus;
using orv::carcom::diagnosis::interfaces::zuru::structs::T_ZuruAbtEepromData;
using orv::carcom::diagnosis::interfaces::zuru::structs::T_ZuruEepromDataRequestResponse;
using orv::carcom::diagnosis::interfaces::zuru::structs::UpdateStatusMedium;
using orv::carcom::diagnosis::interfaces::zuru::structs::ZURUTriggerReturnDownloadStatus;
} // namespace payload

// One event type per payload.
using RoutineStopEvent = orv::communication::event::OrvTemplateEvent1<payload::T_RoutineStopReasons>;
using MediumChoiceEvent =
    orv::communication::event::OrvTemplateEvent1<payload::T_RoutineControl_ZURU_Quellenwahl>;
using StartRoutineEvent = orv::communication::event::OrvTemplateEvent1<payload::T_RoutineControl_ZURU_Start>;
using CodingEvent = orv::communication::event::OrvTemplateEvent1<payload::C_CodingInformation>;
using AdaptionValuesEvent =
    orv::communication::event::OrvTemplateEvent1<payload::C_DiagRequest_AdaptionDataZuru>;
using AdaptionMaskEvent =
    orv::communication::event::OrvTemplateEvent1<payload::C_DiagResponse_AdaptionDataZuru>;
using EepromDataEvent = orv::communication::event::OrvTemplateEvent1<payload::T_ZuruAbtEepromData>;
using EepromRangeEvent =
    orv::communication::event::OrvTemplateEvent1<payload::T_ZuruEepromDataRequestResponse>;
using DeviceListEvent =
    orv::communication::event::OrvTemplateEvent1<std::vector<payload::FunctionModuleIdentification>>;
using TrainNameListEvent = orv::communication::event::OrvTemplateEvent1<std::vector<std::string>>;
using DownloadStatusEvent =
    orv::communication::event::OrvTemplateEvent1<payload::ZURUTriggerReturnDownloadStatus>;
using MediumStatusEvent = orv::communication::event::OrvTemplateEvent1<payload::UpdateStatusMedium>;
using ModulesStatusEvent = orv::communication::event::OrvTemplateEvent1<payload::SoftwareModulesStatus>;
using LostEventNoticeEvent = orv::communication::event::OrvTemplateEvent2<int, int>;

} // namespace orv::velmora::system::swdownload::diagnosis

#endif
