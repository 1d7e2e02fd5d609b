/*
 * Supplies the id lists and the readable texts for the diagnosis events. Each table is a
 * function-local static, built on first use and then shared, so the returned references stay
 * usable. The two id lists and the name map are kept separately, which means a new event needs an
 * entry in its list and another in the map. Lookups do not fail on unknown input: an id without a
 * name becomes hex text, and an answer without a meaning becomes an empty string.
 */
#include "diagnosis/api/DiagnosisEvents.h"

#include <cstdio>
#include <map>

namespace orv::velmora::system::swdownload::diagnosis::events
{

// The order is part of the result and is not the numeric one: the list begins with 0x08030806,
// while 0x08030709 comes sixth. Sorting it would change the order of registration.
const std::vector<uint32_t>& requestIds()
{
    static const std::vector<uint32_t> s_Ids{TRAIN_NAME_LIST_REQUEST,
                                             DOWNLOAD_STATUS_REQUEST,
                                             MEDIUM_STATUS_REQUEST,
                                             ORVEVENT_ADAPTION_WRITING_REQUEST_CARCOM_TO_ZURU,
                                             ORVEVENT_ADAPTION_READING_REQUEST_CARCOM_TO_ZURU,
                                             ZURU_CONFIRMATION,
                                             SHOW_BACK_DOCUMENTATION,
                                             ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL,
                                             ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START,
                                             ORVEVENT_CODING_CARCOM_DIAG_REQUEST,
                                             ORVEVENT_ZURU_WRITE_ABT_EEPROM,
                                             READ_ABT_EEPROM,
                                             LOST_EVENT_NOTICE,
                                             DEVICE_LIST_REQUEST};
    return s_Ids;
}

namespace
{
// Covers the ids of both lists. It is used only by nameOf, so an id left out here shows up as a
// number in the logs and causes no other failure.
const std::map<uint32_t, const char*>& names()
{
    // A map keeps one entry per id, so a repeated id would not be reported. The texts are string
    // literals and live as long as the program, so storing bare pointers to them is enough.
    static const std::map<uint32_t, const char*> s_Names{
        {ZURU_CONFIRMATION, "confirmation"},
        {ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL, "medium-choice"},
        {ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START, "start"},
        {SHOW_BACK_DOCUMENTATION, "back-documentation"},
        {ORVEVENT_CODING_CARCOM_DIAG_REQUEST, "coding"},
        {ORVEVENT_ADAPTION_WRITING_REQUEST_CARCOM_TO_ZURU, "write-adaption"},
        {ORVEVENT_ADAPTION_READING_REQUEST_CARCOM_TO_ZURU, "read-adaption"},
        {TRAIN_NAME_LIST_REQUEST, "train-names-request"},
        {DOWNLOAD_STATUS_REQUEST, "download-status-request"},
        {MEDIUM_STATUS_REQUEST, "medium-status-request"},
        {ORVEVENT_ZURU_WRITE_ABT_EEPROM, "write-eeprom"},
        {READ_ABT_EEPROM, "read-eeprom"},
        {DEVICE_LIST_REQUEST, "device-list-request"},
        {LOST_EVENT_NOTICE, "lost-event"},
        {MEDIUM_CHOICE_ANSWER, "medium-choice-answer"},
        {START_ANSWER, "start-answer"},
        {BACK_DOCUMENTATION_ANSWER, "back-documentation-answer"},
        {ADAPTION_WRITING_ANSWER, "write-adaption-answer"},
        {ADAPTION_READING_ANSWER, "read-adaption-answer"},
        {TRAIN_NAME_LIST, "train-names"},
        {DOWNLOAD_STATUS, "download-status"},
        {MEDIUM_STATUS, "medium-status"},
        {SOFTWARE_MODULES_STATUS, "modules-status"},
        {SOFTWARE_INCOMPATIBLE, "software-incompatible"},
        {ENTER_ZURU_SELECT, "enter-selection"},
        {EXIT_ZURU_SELECT, "exit-selection"},
        {SOFTWARE_UPDATE_STARTED, "update-started"},
        {UPDATE_FINISHED, "update-finished"},
        {BACK_DOCUMENTATION_STARTED, "back-documentation-started"},
        {BACK_DOCUMENTATION_ABORTED, "back-documentation-aborted"},
        {WRITE_ABT_EEPROM_ANSWER, "write-eeprom-answer"},
        {READ_ABT_EEPROM_ANSWER, "read-eeprom-answer"},
        {DOWNLOAD_STARTED, "download-started"},
        {UPDATE_SUCCEEDED, "update-succeeded"},
        {ZURU_IDLE, "idle"},
        {BACK_DOCUMENTATION_FINISHED, "back-documentation-finished"},
        {DEVICE_LIST, "device-list"},
        {ZURU_ERROR_OCCURED, "error-occured"}};
    return s_Names;
}
} // namespace

// Here the order is by rising id, so a new id has to be inserted at its place and not appended.
const std::vector<uint32_t>& sentIds()
{
    static const std::vector<uint32_t> s_Ids{MEDIUM_CHOICE_ANSWER,
                                             START_ANSWER,
                                             BACK_DOCUMENTATION_ANSWER,
                                             ADAPTION_WRITING_ANSWER,
                                             ADAPTION_READING_ANSWER,
                                             TRAIN_NAME_LIST,
                                             DOWNLOAD_STATUS,
                                             MEDIUM_STATUS,
                                             SOFTWARE_MODULES_STATUS,
                                             SOFTWARE_INCOMPATIBLE,
                                             ENTER_ZURU_SELECT,
                                             EXIT_ZURU_SELECT,
                                             SOFTWARE_UPDATE_STARTED,
                                             UPDATE_FINISHED,
                                             BACK_DOCUMENTATION_STARTED,
                                             BACK_DOCUMENTATION_ABORTED,
                                             WRITE_ABT_EEPROM_ANSWER,
                                             READ_ABT_EEPROM_ANSWER,
                                             DOWNLOAD_STARTED,
                                             UPDATE_SUCCEEDED,
                                             ZURU_IDLE,
                                             BACK_DOCUMENTATION_FINISHED,
                                             DEVICE_LIST,
                                             ZURU_ERROR_OCCURED};
    return s_Ids;
}

std::string nameOf(uint32_t id)
{
    // Searched with find and not with operator[], which would add an entry and does not work on a
    // const map.
    const auto it = names().find(id);
    if (it != names().end())
    {
        return it->second;
    }
    // The text needs 11 characters: "0x", eight digits and the closing NUL.
    char text[16];
    // Pads with zeros to eight digits, so 0x1234 becomes "0x00001234" and ids line up in a log.
    std::snprintf(text, sizeof text, "0x%08x", id);
    // The return type makes a std::string of the local array, so the caller gets its own copy.
    return text;
}

// The reason alone does not tell the meaning, since the same value is used by several routines;
// the answer id decides between them.
std::string routineAnswerMeaning(uint32_t answerId, int32_t reason)
{
    using Reason = payload::T_RoutineStopReasons;
    // One row per pair of answer id and reason. ROUTINE_DONE, for example, reads "medium accepted"
    // for the medium choice and "update started" for a start. ROUTINE_RUNNING has a row only under
    // START_ANSWER, the one routine here that answers before its work is over.
    static const struct
    {
        uint32_t answerId;
        int32_t reason;
        const char* meaning;
    } s_Meanings[] = {
        {MEDIUM_CHOICE_ANSWER, Reason::ROUTINE_DONE, "medium accepted"},
        {MEDIUM_CHOICE_ANSWER, Reason::ROUTINE_REFUSED, "medium refused"},
        {START_ANSWER, Reason::ROUTINE_RUNNING, "start running, or a start already pending"},
        {START_ANSWER, Reason::ROUTINE_DONE, "update started"},
        {START_ANSWER, Reason::ROUTINE_REFUSED, "start refused or failed"},
        {BACK_DOCUMENTATION_ANSWER, Reason::ROUTINE_DONE, "back documentation shown"},
        {BACK_DOCUMENTATION_ANSWER, Reason::ROUTINE_REFUSED, "back documentation refused"},
    };
    // A plain search from the top is enough for so few rows, and as no pair occurs twice, the
    // order of the rows does not matter.
    for (const auto& entry : s_Meanings)
    {
        // Both parts have to match: MEDIUM_CHOICE_ANSWER with ROUTINE_RUNNING finds no row and
        // gets the empty text.
        if (entry.answerId == answerId && entry.reason == reason)
        {
            return entry.meaning;
        }
    }
    // Callers can test for empty to see that the pair is unknown.
    return "";
}

} // namespace orv::velmora::system::swdownload::diagnosis::events
