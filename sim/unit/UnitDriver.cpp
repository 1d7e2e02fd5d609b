/*
 * Plays the two users of a simulated service, an HMI and a diagnosis tester, by sending requests
 * over the bus and judging the answers. Waits for a particular answer go through awaitAnswer,
 * which cuts them into slices so that they can end early once the predicate from endWaitsWhen
 * turns true. Lines the HMI sees also pass through onHmiLine, which folds two progress attributes
 * into one snapshot under m_ProgressMutex and hands out a copy. A failed step leaves its reason in
 * m_Error; a later success does not clear it, so read it only right after a step returned false.
 */
#include "sim/unit/UnitDriver.h"

#include "diagnosis/api/DiagnosisEvents.h"
#include "sim/standin/BusRoute.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace orv::sim::unit
{

using orv::sim::hmi::HmiMessage;
namespace events = orv::velmora::system::swdownload::diagnosis::events;

namespace
{
// Sent to itself: once it comes back, the manager routes the service's answers to the tester.
const uint32_t TESTER_SELF_CHECK_ID = 0x080307FE;
// The tester's medium choice of the USB medium, and the start answer of a finished update.
const int32_t TESTER_MEDIUM_USB = 3;
const int32_t START_ANSWER_DONE = 0;
// The requests of the HMI's choice of a release, in order.
const char* const CHOICE_REQUESTS[] = {"getMedia", "setMedium", "setRelease", "checkConsistency"};
// How often a wait for an answer looks whether the start it asked is over.
const int ANSWER_SLICE_MS = 100;

// The number after "name: " in a structure's value text ("{started: 4, modules: 10, ...}"),
// 0 when it has none.
int fieldOf(const std::string& text, const std::string& name)
{
    const std::string key = name + ": ";
    // A hit inside a longer name is skipped and the search goes on one character later: looking
    // for "failed" in "{notfailed: 2, failed: 1}" passes over the first hit, which follows a 't',
    // and returns 1.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    {
        // A whole name: after the opening brace or a separator.
        if (at > 0 && (text[at - 1] == '{' || text[at - 1] == ' '))
        {
            // atoi stops at the first character that is not part of the number, so "10, failed:
            // 0}" gives 10 without cutting the text first.
            return std::atoi(text.c_str() + at + key.size());
        }
    }
    return 0;
}

// The quoted strings of a value text.
std::vector<std::string> stringsOf(const std::string& text)
{
    std::vector<std::string> strings;
    for (size_t i = text.find('"'); i != std::string::npos; i = text.find('"', i))
    {
        const size_t end = text.find('"', i + 1);
        // An opening quote without a closing one ends the scan; the strings found before it are
        // kept.
        if (end == std::string::npos)
        {
            break;
        }
        strings.push_back(text.substr(i + 1, end - i - 1));
        // Continue behind the closing quote, or it would be taken for the opening quote of the
        // next string.
        i = end + 1;
    }
    return strings;
}
} // namespace

UnitDriver::UnitDriver(const std::string& url, std::function<void(const std::string&)> onLine,
                       std::function<void(const UnitProgress&)> onProgress)
    : m_OnLine(std::move(onLine)), m_OnProgress(std::move(onProgress)), m_TesterClient(&m_TesterSerializer)
{
    m_pHmi = std::make_unique<orv::sim::hmi::StandInHmi>(url);
    // The callback uses m_OnLine, m_OnProgress and the progress mutex; all are declared before
    // m_pHmi and so exist by now.
    m_pHmi->setLineCallback([this](const std::string& line) { onHmiLine(line); });
    m_TesterClient.connect("TESTER", url.c_str(), false);
    m_pTester = std::make_unique<orv::sim::tester::DiagnosisTester>(m_TesterClient, m_TesterSerializer,
                                                                    [this](const std::string& line)
                                                                    {
                                                                        if (m_OnLine)
                                                                        {
                                                                            m_OnLine("tester: " + line);
                                                                        }
                                                                    });
    if (!orv::sim::standin::waitForBusRoute(m_TesterClient, m_TesterSerializer, TESTER_SELF_CHECK_ID,
                                            "tester", url))
    {
        // The destructor does not run when a constructor throws. The members then go in reverse
        // order of declaration, which still ends the tester before the client and serializer it
        // was given.
        throw std::runtime_error("tester: no answer from the bus manager at " + url);
    }
}

UnitDriver::~UnitDriver()
{
    // The tester was given m_TesterClient and m_TesterSerializer, and the callbacks of both users
    // capture this, so both end here while the other members are still alive.
    m_pTester.reset();
    m_pHmi.reset();
}

// Returns false so that a step can end with "return condition || fail(reason)"; the reason is then
// stored only when the condition is false.
bool UnitDriver::fail(const std::string& error)
{
    m_Error = error;
    return false;
}

void UnitDriver::onHmiLine(const std::string& line)
{
    if (m_OnLine)
    {
        m_OnLine("hmi: " + line);
    }
    const bool general = line.find("attribute ZuruProgress.GeneralProgress") == 0;
    const bool active = line.find("attribute ZuruProgress.ActiveDevices") == 0;
    if (!general && !active)
    {
        return;
    }
    // The snapshot is copied under the lock and handed out after its release, so the callback may
    // call getProgress() without locking the mutex twice.
    UnitProgress progress;
    {
        std::lock_guard<std::mutex> lock(m_ProgressMutex);
        const std::string values = line.substr(line.find(':') + 1);
        if (general)
        {
            // Each of the two attributes replaces only its own part of m_Progress. A field absent
            // from the text becomes 0 rather than keeping its former value.
            m_Progress.modules = fieldOf(values, "modules");
            m_Progress.succeeded = fieldOf(values, "succeeded");
            m_Progress.failed = fieldOf(values, "failed");
            m_Progress.running = fieldOf(values, "running");
        }
        else
        {
            m_Progress.activeDevices = stringsOf(values);
        }
        progress = m_Progress;
    }
    if (m_OnProgress)
    {
        m_OnProgress(progress);
    }
}

// With limitMs 250 and waits that use up their time, the slices are 100, 100 and 50 ms; the last
// one covers all the time left, so the loop ends after it. A limit of 0 still gives one look with
// a slice of 0. The predicate m_Over is read before the look, not after: an answer that arrived
// just before the end is therefore still found.
bool UnitDriver::awaitAnswer(int limitMs, const std::function<bool(int)>& wait) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        // Once the start asked is over, whatever it answered has come: one more look.
        const bool over = m_Over && m_Over();
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        const int slice = over ? 0 : static_cast<int>(std::clamp<long long>(left, 0, ANSWER_SLICE_MS));
        if (wait(slice))
        {
            return true;
        }
        if (over || left <= slice)
        {
            return false;
        }
    }
}

std::optional<HmiMessage> UnitDriver::awaitHmi(const std::string& interfaceName, const std::string& name)
{
    std::optional<HmiMessage> message;
    awaitAnswer(STEP_WAIT_MS,
                [&](int sliceMs)
                {
                    // A message that expect returns is taken from the HMI's store, so the same
                    // answer cannot serve two steps.
                    message = m_pHmi->expect(interfaceName, name, sliceMs);
                    return message.has_value();
                });
    return message;
}

std::vector<orv::sim::tester::DiagnosisTester::Received> UnitDriver::awaitTester(uint32_t id, size_t count)
{
    std::vector<orv::sim::tester::DiagnosisTester::Received> received;
    awaitAnswer(STEP_WAIT_MS,
                [&](int sliceMs)
                {
                    // Every slice replaces the whole result. When the wait fails, the caller gets
                    // what the last look found, so it has to compare the size with count.
                    received = m_pTester->waitFor(id, count, std::chrono::milliseconds(sliceMs));
                    return received.size() >= count;
                });
    return received;
}

UnitProgress UnitDriver::getProgress() const
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    return m_Progress;
}

bool UnitDriver::setUserZuru(bool customer)
{
    // The service takes it on worker 3 ahead of every later request; its UserZuru attribute tells
    // whether an update is under way, not the mode.
    m_pHmi->send("selection", "setUserZuru", {customer ? "true" : "false"});
    return m_pHmi->sync(STEP_WAIT_MS) || fail("the bus manager did not take the user's mode");
}

// Each request depends on the answer before it, so the order is fixed and the first refusal ends
// the step. The release is picked by its position in the list that setMedium returned.
bool UnitDriver::chooseRelease(const std::string& releaseName)
{
    // Answers not taken belong to a choice that was cut, in a start before.
    for (const char* request : CHOICE_REQUESTS)
    {
        while (m_pHmi->expect("selection", request, 0))
        {
        }
    }
    m_pHmi->send("selection", "getMedia");
    const std::optional<HmiMessage> media = awaitHmi("selection", "getMedia");
    if (!media || media->fields.empty() ||
        media->fields[0].find(std::to_string(HMI_MEDIUM_USB)) == std::string::npos)
    {
        return fail("the service lists no USB medium" + (media ? ": " + media->line() : std::string()));
    }
    m_pHmi->send("selection", "setMedium", {std::to_string(HMI_MEDIUM_USB)});
    const std::optional<HmiMessage> releases = awaitHmi("selection", "setMedium");
    // The first field must be "1", and the third holds the quoted release names read below.
    if (!releases || releases->fields.size() < 3 || releases->fields[0] != "1")
    {
        return fail("the medium's releases were not listed" +
                    (releases ? ": " + releases->line() : std::string()));
    }
    const std::vector<std::string> names = stringsOf(releases->fields[2]);
    long long index = -1;
    for (size_t i = 0; i < names.size(); ++i)
    {
        // rfind with position 0 tests only the start of the name, so a prefix is enough and the
        // first match wins: "R1" also picks "R10" when that is listed earlier.
        if (names[i].rfind(releaseName, 0) == 0)
        {
            index = static_cast<long long>(i);
            break;
        }
    }
    if (index < 0)
    {
        return fail("no release " + releaseName + " on the medium: " + releases->line());
    }
    // The zero-based position is sent, not the name, so it is valid only for the list just
    // received.
    m_pHmi->send("selection", "setRelease", {std::to_string(index)});
    const std::optional<HmiMessage> activated = awaitHmi("selection", "setRelease");
    if (!activated || activated->fields.empty() || activated->fields[0] != "1")
    {
        return fail("the release was not activated" + (activated ? ": " + activated->line() : std::string()));
    }
    m_pHmi->send("selection", "checkConsistency");
    const std::optional<HmiMessage> check = awaitHmi("selection", "checkConsistency");
    // The verdict is the second field; the first one is not looked at.
    if (!check || check->fields.size() < 2 || check->fields[1] != "true")
    {
        return fail("the plan was not allowed" + (check ? ": " + check->line() : std::string()));
    }
    return true;
}

bool UnitDriver::startDownload()
{
    m_pHmi->send("selection", "startDownload");
    // True means only that the request was taken, not that an update began.
    return m_pHmi->sync(STEP_WAIT_MS) || fail("the bus manager did not take the start");
}

std::optional<int> UnitDriver::askTriggerPanel(int waitMs)
{
    const auto isPanel = [](const HmiMessage& message)
    { return message.kind == "attribute" && message.name == "TriggerPanel"; };
    // Values the service sent on its own before (the restart it announced) are not the answer.
    while (m_pHmi->expectMatching(isPanel, 0))
    {
    }
    m_pHmi->askTriggerPanel();
    std::optional<HmiMessage> panel;
    awaitAnswer(waitMs,
                [&](int sliceMs)
                {
                    panel = m_pHmi->expectMatching(isPanel, sliceMs);
                    return panel.has_value();
                });
    if (!panel || panel->fields.empty())
    {
        return std::nullopt;
    }
    return std::stoi(panel->fields[0]);
}

// Unlike askTriggerPanel, this neither sends a request nor drops earlier values.
bool UnitDriver::waitForTriggerPanel(int value, int waitMs)
{
    return awaitAnswer(
        waitMs, [&](int sliceMs)
        { return m_pHmi->waitForAttribute("progress", "TriggerPanel", std::to_string(value), sliceMs); });
}

std::optional<bool> UnitDriver::isServiceIdle()
{
    // The tester's history is not cleared here, so older statuses are counted first: with two of
    // them, the wait is for a third, and the last entry is the new answer.
    size_t before = 0;
    for (const auto& entry : m_pTester->received())
    {
        before += entry.id == events::MEDIUM_STATUS ? 1 : 0;
    }
    m_pTester->request(events::MEDIUM_STATUS_REQUEST);
    const auto answers = awaitTester(events::MEDIUM_STATUS, before + 1);
    // Both a missing answer and an event of another type leave the pointer null and give an empty
    // result, which callers must keep apart from "not idle".
    const auto* pStatus =
        answers.size() > before
            ? dynamic_cast<const orv::velmora::system::swdownload::diagnosis::MediumStatusEvent*>(
                  answers.back().event.get())
            : nullptr;
    if (pStatus == nullptr)
    {
        return std::nullopt;
    }
    // Its first field tells a manager that is not idle.
    return pStatus->getData1().m_FirstStatus == 0;
}

bool UnitDriver::documentAndConfirm()
{
    m_pHmi->send("selection", "startVersionUpload");
    // The HMI and the tester are separate bus clients. Waiting here puts the upload request on the
    // bus manager before the tester's confirmation is sent.
    if (!m_pHmi->sync(STEP_WAIT_MS))
    {
        return fail("the bus manager did not take the version upload");
    }
    m_pTester->confirm();
    const std::optional<HmiMessage> done = awaitHmi("selection", "startVersionUpload");
    if (!done || done->fields.empty() || done->fields[0] != "true")
    {
        return fail("the back documentation was not confirmed" +
                    (done ? ": " + done->line() : std::string()));
    }
    return true;
}

bool UnitDriver::documentByTester()
{
    // With the history cleared, a count of 1 below can only be met by a new answer.
    m_pTester->clear();
    m_pTester->showBackDocumentation();
    const auto answers = awaitTester(events::BACK_DOCUMENTATION_ANSWER, 1);
    // The last word of the line is the result. Without a space, rfind gives npos, adding 1 wraps
    // to 0, and the whole line is compared.
    if (answers.empty() || answers.back().line.substr(answers.back().line.rfind(' ') + 1) != "0")
    {
        return fail("the tester's back documentation was not shown" +
                    (answers.empty() ? std::string() : ": " + answers.back().line));
    }
    return m_pTester->confirm() || fail("the tester's confirmation was not sent");
}

bool UnitDriver::startFromTester(const std::string& releaseName)
{
    m_pTester->clear();
    m_pTester->chooseMedium(TESTER_MEDIUM_USB);
    // Only the arrival of an answer counts here; its content is not examined.
    if (awaitTester(events::MEDIUM_CHOICE_ANSWER, 1).empty())
    {
        return fail("the tester's medium choice got no answer");
    }
    m_pTester->start(releaseName);
    // An answer ending in "5" is not final: the loop then asks for one answer more, so after one
    // such answer it waits for a total of two. Each round has the full STEP_WAIT_MS again.
    for (size_t count = 1;; ++count)
    {
        const auto answers = awaitTester(events::START_ANSWER, count);
        if (answers.size() < count)
        {
            return fail("the tester's start got no final answer");
        }
        const std::string& line = answers.back().line;
        if (line.size() >= 2 && line.substr(line.rfind(' ') + 1) != "5")
        {
            // Of the final answers only 0 counts as success; any other is reported with its line.
            return line.substr(line.rfind(' ') + 1) == std::to_string(START_ANSWER_DONE) ||
                   fail("the tester's start was refused: " + line);
        }
    }
}

} // namespace orv::sim::unit
