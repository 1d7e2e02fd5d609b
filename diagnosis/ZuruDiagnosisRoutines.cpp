// The tester's routines: medium choice, update start, back documentation and confirmation.
#include "control/DownloadManager.h"
#include "diagnosis/ZuruDiagnosis.h"
#include "metainfo/DownloadPlan.h"
#include "metainfo/api/module/ModuleUpdate.h"

#include <exception>
#include <string>

namespace orv::velmora::system::swdownload::diagnosis
{

namespace
{
// The download manager's medium numbers.
constexpr uint32_t MEDIUM_SD_1 = 1;
constexpr uint32_t MEDIUM_SD_2 = 0x101;
constexpr uint32_t MEDIUM_INTERNAL_DRIVE = 2;
constexpr uint32_t MEDIUM_USB = 3;
constexpr uint32_t MEDIUM_NETWORK = 4;

// Looks through the modules of each device plan and stops at the first selected one. A plan
// without devices, or with devices but no modules, gives false, so startUpdateWithRelease starts
// no download for it.
bool hasSelectedModule(const schedule::DownloadPlan& plan)
{
    for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
    {
        for (auto it = device->second.modulesBegin(); it != device->second.modulesEnd(); ++it)
        {
            if ((*it)->isSelected())
            {
                return true;
            }
        }
    }
    return false;
}
} // namespace

// Turns the tester's code into the download manager's number. A code that matches no case hands
// back current, so with medium 3 chosen before, an unknown code gives 3 again.
uint32_t ZuruDiagnosis::mediumOf(payload::T_RoutineControl_ZURU_Quellenwahl code, uint32_t current)
{
    switch (static_cast<int32_t>(code))
    {
    case payload::T_RoutineControl_ZURU_Quellenwahl::SOURCE_INTERNAL_DRIVE:
        return MEDIUM_INTERNAL_DRIVE;
    case payload::T_RoutineControl_ZURU_Quellenwahl::SOURCE_SD_1:
        return MEDIUM_SD_1;
    case payload::T_RoutineControl_ZURU_Quellenwahl::SOURCE_SD_2:
        return MEDIUM_SD_2;
    case payload::T_RoutineControl_ZURU_Quellenwahl::SOURCE_USB:
        return MEDIUM_USB;
    case payload::T_RoutineControl_ZURU_Quellenwahl::SOURCE_NETWORK:
        return MEDIUM_NETWORK;
    default:
        return current;
    }
}

// One answer goes out on each path. The choice is kept in m_Medium, which
// detectReleasesOfChosenMedium reads later, so a medium has to be chosen before a start can look
// for releases on it.
void ZuruDiagnosis::chooseMedium(payload::T_RoutineControl_ZURU_Quellenwahl code)
{
    m_Logger << 1 << "ZuruDiagnosis::chooseMedium";
    const int state = m_pDownloadManager->getState();
    int32_t answer = payload::T_RoutineStopReasons::ROUTINE_REFUSED;
    if (state == DownloadManager::STATE_IDLE || state == 2)
    {
        // After an unknown code m_Medium is unchanged, and the check below then tests the earlier
        // choice once more.
        m_Medium = mediumOf(code, m_Medium);
        if (m_pDownloadManager->isMediumAvailable(m_Medium))
        {
            answer = payload::T_RoutineStopReasons::ROUTINE_DONE;
        }
        else
        {
            // A failed choice also drops the medium chosen before: with USB (3) selected and the
            // network not available, the result is 0 and not 3.
            m_Medium = 0;
        }
    }
    sendRoutineAnswer(events::MEDIUM_CHOICE_ANSWER, answer);
}

void ZuruDiagnosis::detectReleasesOfChosenMedium()
{
    // The map is held in a local variable because entry and the mount points below refer into it
    // until the loop ends.
    const media::IMediaSource::MediumMap media = m_pDownloadManager->getMediumList();
    const auto entry = media.find(m_Medium);
    if (entry == media.end())
    {
        // A medium missing from the list is no error here; the start simply goes on to build its
        // plan.
        return;
    }
    for (const std::string& mountPoint : entry->second)
    {
        m_Logger << 1 << "ZuruDiagnosis::startUpdateWithRelease medium " << m_Medium << " " << mountPoint;
        m_pDownloadManager->getAvailableReleases(m_Medium, mountPoint, true);
    }
}

// A start that gets past the two state checks is answered twice under START_ANSWER: first as
// running, then with the final result. A start stopped by a state check gets one answer.
void ZuruDiagnosis::startUpdateWithRelease(payload::T_RoutineControl_ZURU_Start start)
{
    m_Logger << 1 << "ZuruDiagnosis::startUpdateWithRelease";
    const int state = m_pDownloadManager->getState();
    // A start already pending is reported as running, while an update in progress is reported as
    // refused, so the tester can tell the two apart.
    if (state == DownloadManager::STATE_STARTED)
    {
        m_Logger << 4 << "Try to start ZURU from diagnosis twice.";
        sendRoutineAnswer(events::START_ANSWER, payload::T_RoutineStopReasons::ROUTINE_RUNNING);
        return;
    }
    if (state == DownloadManager::STATE_RUNNING)
    {
        m_Logger << 4 << "ZURU is already running! Can't trigger new ZURU from diagnosis.";
        sendRoutineAnswer(events::START_ANSWER, payload::T_RoutineStopReasons::ROUTINE_REFUSED);
        return;
    }
    // Must go out before the medium is read and the plan is built, otherwise the tester would see
    // the final answer first.
    sendRoutineAnswer(events::START_ANSWER, payload::T_RoutineStopReasons::ROUTINE_RUNNING);
    // Stays as it is when no module is selected or when reading the medium or building the plan
    // throws.
    int32_t answer = payload::T_RoutineStopReasons::ROUTINE_REFUSED;
    // All 21 bytes: a name padded with NUL bytes keeps them and is not found.
    std::string name(start.m_ReleaseName, payload::T_RoutineControl_ZURU_Start::NAME_SIZE);
    try
    {
        // A failure to read the medium ends the start like any other, with its final answer.
        detectReleasesOfChosenMedium();
        m_Logger << 3 << "Start Update with Release: " << name;
        // A shorter name comes padded with blanks: "ABC" and 18 blanks become "ABC". Testing for
        // empty comes first because back() must not be called on an empty string, which is what a
        // name of blanks alone ends as.
        while (!name.empty() && name.back() == ' ')
        {
            name.pop_back();
        }
        const schedule::DownloadPlan plan = m_pDownloadManager->createDownloadPlan(name);
        if (hasSelectedModule(plan))
        {
            answer = payload::T_RoutineStopReasons::ROUTINE_DONE;
            m_pDownloadManager->startDownload();
        }
        else
        {
            m_Logger << 4 << "Can not start update with Release: " << name << ". No module selected!";
        }
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "start Update with Release: " << name << " failed with " << e.what();
    }
    m_Logger << 2 << "start Update with Release: send Response Event with status: " << answer;
    sendRoutineAnswer(events::START_ANSWER, answer);
}

void ZuruDiagnosis::showBackDocumentationScreen()
{
    m_Logger << 1 << "ZuruDiagnosis::showBackDocumentationScreen";
    const int state = m_pDownloadManager->getState();
    int32_t answer = payload::T_RoutineStopReasons::ROUTINE_REFUSED;
    if (state == DownloadManager::STATE_FINISHED || state == DownloadManager::STATE_BACK_DOCUMENTATION)
    {
        // Done is set only after this call has returned.
        m_pDownloadManager->showBackDocumentation();
        answer = payload::T_RoutineStopReasons::ROUTINE_DONE;
    }
    sendRoutineAnswer(events::BACK_DOCUMENTATION_ANSWER, answer);
}

void ZuruDiagnosis::zuruConfirmation()
{
    m_Logger << 1 << "ZuruDiagnosis::zuruConfirmation";
    const int state = m_pDownloadManager->getState();
    // The readiness of the external devices is asked only if neither state matches. When no
    // condition holds, the confirmation has no effect, and in neither case does this method send
    // an answer.
    if (state == DownloadManager::STATE_FINISHED || state == DownloadManager::STATE_BACK_DOCUMENTATION ||
        m_ExternDeviceBusState.areExternDevicesReady())
    {
        m_pDownloadManager->confirmBackDocumentation();
    }
}

} // namespace orv::velmora::system::swdownload::diagnosis
