/*
 * Plays a script set by a test and records what the code under test asks for. Download starts and
 * module reports go first to the ModuleProgressCounter, which holds the counts and the abort flag,
 * and then as a line into m_Calls, so a report the counter refuses is recorded too. Error popups
 * take their answers from the script, and a finished module or an answered popup can trigger the
 * abort. m_Mutex guards script and record; the counter is called only while it is not held, so the
 * two locks never nest.
 */
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"

#include <algorithm>
#include <sstream>

namespace orv::velmora::system::swdownload::progress::test
{

// An abort popup of 0 matches none, because the popup count is at least 1 when it is compared.
ScriptedProgressTracker::ScriptedProgressTracker()
    : m_Counter(orv::common::logging::Logger("orv.system.zuru.test.tracker")), m_DefaultAnswer(NO_ANSWER),
      m_AbortPopup(0), m_ErrorPopups(0), m_CompletionDeferred(false), m_AbortQueries(0)
{
}

void ScriptedProgressTracker::queueAnswer(int popupType, int code)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // showError takes from the front: after queueing 1 and then 2 for a type, its popups answer 1,
    // 2 and from then on the default.
    m_Answers[popupType].push_back(code);
}

void ScriptedProgressTracker::setDefaultAnswer(int code)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DefaultAnswer = code;
}

void ScriptedProgressTracker::abort()
{
    m_Counter.setAborted();
}

void ScriptedProgressTracker::abortWhenModuleFinishes(const std::string& module)
{
    const int result = m_Counter.getResult(module);
    // The module has already finished, so an entry in the list would wait for a report that has
    // gone by.
    if (result >= 0 && result != ModuleProgressCounter::RESULT_RUNNING)
    {
        m_Counter.setAborted();
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // One entry serves one finish: finishModuleUpdate erases it when it triggers.
    m_AbortModules.push_back(module);
}

void ScriptedProgressTracker::abortAtPopup(std::size_t n)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Popups shown before this call count too. After two error popups, 3 aborts at the next one,
    // while 2 no longer matches.
    m_AbortPopup = n;
}

void ScriptedProgressTracker::setCompletionDeferred(bool deferred)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_CompletionDeferred = deferred;
}

std::vector<std::string> ScriptedProgressTracker::getCalls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

std::vector<std::string> ScriptedProgressTracker::getCalls(const std::string& prefix) const
{
    std::vector<std::string> calls;
    // getCalls returns a copy made under the lock, so the loop needs none. Holding m_Mutex here
    // would deadlock, as it is not recursive.
    for (const std::string& call : getCalls())
    {
        // A call shorter than the prefix does not match; an empty prefix matches every call.
        if (call.compare(0, prefix.size(), prefix) == 0)
        {
            calls.push_back(call);
        }
    }
    return calls;
}

std::vector<ScriptedProgressTracker::Popup> ScriptedProgressTracker::getPopups() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Popups;
}

std::vector<std::string> ScriptedProgressTracker::getPopupLines() const
{
    std::vector<std::string> lines;
    for (const Popup& popup : getPopups())
    {
        std::ostringstream line;
        // m_Information is not printed; an information popup appears with an empty module, timeout
        // 0 and answer 0.
        line << popup.m_Description << '|' << popup.m_Device << '|' << popup.m_Module << '|'
             << popup.m_PopupType << '|' << popup.m_ErrorCode << '|' << popup.m_ErrorCodeDetailed << '|'
             << popup.m_TimeoutSeconds << " -> " << popup.m_Answer;
        lines.push_back(line.str());
    }
    return lines;
}

// Takes m_Mutex itself, so callers must not hold it. The showError overloads do hold it and append
// to m_Calls directly.
void ScriptedProgressTracker::record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.push_back(call);
}

void ScriptedProgressTracker::startDownload(int moduleCount, bool customerUpdate)
{
    m_Counter.startDownload(moduleCount);
    record("startDownload " + std::to_string(moduleCount) + (customerUpdate ? " true" : " false"));
}

void ScriptedProgressTracker::startDownload(int succeededModules, int failedModules, int moduleCount,
                                            bool customerUpdate)
{
    // The counter wants the module count first, while the recorded line keeps the caller's order.
    // All three are ints, so the compiler would not notice a swap.
    m_Counter.startDownload(moduleCount, succeededModules, failedModules);
    record("startDownload " + std::to_string(succeededModules) + " " + std::to_string(failedModules) + " " +
           std::to_string(moduleCount) + (customerUpdate ? " true" : " false"));
}

void ScriptedProgressTracker::startModuleUpdate(const std::string& module)
{
    // The returned bool is dropped: a second start changes no count but still gets its line.
    m_Counter.startModule(module);
    record("startModuleUpdate " + module);
}

void ScriptedProgressTracker::updateModuleProgress(const std::string& module, double percent)
{
    m_Counter.updateModule(module, percent);
    // A stream prints 40.0 as 40, the form tests compare with; std::to_string would give
    // 40.000000.
    std::ostringstream call;
    call << "updateModuleProgress " << module << " " << percent;
    record(call.str());
}

void ScriptedProgressTracker::finishModuleUpdate(const std::string& module, int result)
{
    m_Counter.finishModule(module, result);
    record("finishModuleUpdate " + module + " " + std::to_string(result));
    bool abortNow = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = std::find(m_AbortModules.begin(), m_AbortModules.end(), module);
        if (found != m_AbortModules.end())
        {
            m_AbortModules.erase(found);
            abortNow = true;
        }
    }
    // Comes after the result is counted and the line recorded, so whoever sees this abort also
    // finds the module finished.
    if (abortNow)
    {
        m_Counter.setAborted();
    }
}

void ScriptedProgressTracker::finishDownload()
{
    record("finishDownload");
}

void ScriptedProgressTracker::requestBackDocumentation()
{
    record("requestBackDocumentation");
}

void ScriptedProgressTracker::requestRestart()
{
    record("requestRestart");
}

int ScriptedProgressTracker::showError(const std::string& description, const std::string& device,
                                       const std::string& module, int popupType, int errorCode,
                                       int errorCodeDetailed, unsigned timeoutSeconds)
{
    int answer = 0;
    bool abortNow = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Indexing creates an empty queue for a type without one, which leads to the default
        // answer.
        std::deque<int>& queue = m_Answers[popupType];
        if (queue.empty())
        {
            answer = m_DefaultAnswer;
        }
        else
        {
            answer = queue.front();
            queue.pop_front();
        }
        m_Popups.push_back(Popup{description, device, module, popupType, errorCode, errorCodeDetailed,
                                 timeoutSeconds, false, answer});
        // Numbers this popup from 1, and the test for equality lets a given number match once.
        // Information popups are not counted.
        abortNow = ++m_ErrorPopups == m_AbortPopup;
        std::ostringstream call;
        call << "showError " << description << '|' << device << '|' << module << '|' << popupType << '|'
             << errorCode << '|' << errorCodeDetailed << '|' << timeoutSeconds << " -> " << answer;
        m_Calls.push_back(call.str());
    }
    // The abort does not replace the answer: the caller still gets the scripted code and learns of
    // the abort through isAborted.
    if (abortNow)
    {
        m_Counter.setAborted();
    }
    return answer;
}

// Takes no queued answer and cannot trigger the abort. Its line starts with showInformation, so
// getCalls("showError") leaves it out.
void ScriptedProgressTracker::showError(const std::string& message1, const std::string& message2,
                                        int popupType, int errorCode, int errorCodeDetailed)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Popups.push_back(Popup{message1, message2, "", popupType, errorCode, errorCodeDetailed, 0, true, 0});
    std::ostringstream call;
    call << "showInformation " << message1 << '|' << message2 << '|' << popupType << '|' << errorCode << '|'
         << errorCodeDetailed;
    m_Calls.push_back(call.str());
}

bool ScriptedProgressTracker::isAborted()
{
    // Counts each query whatever the answer; the counter is atomic, so m_Mutex is not needed.
    ++m_AbortQueries;
    return m_Counter.isAborted();
}

bool ScriptedProgressTracker::isCompletionDeferred()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CompletionDeferred;
}

std::string ScriptedProgressTracker::getCurrentModule()
{
    return m_Counter.getCurrentModule();
}

int ScriptedProgressTracker::getStartedModuleCount()
{
    return m_Counter.getStartedModuleCount();
}

int ScriptedProgressTracker::getModuleCount()
{
    return m_Counter.getModuleCount();
}

int ScriptedProgressTracker::getSucceededModuleCount()
{
    return m_Counter.getSucceededModuleCount();
}

int ScriptedProgressTracker::getFailedModuleCount()
{
    return m_Counter.getFailedModuleCount();
}

int ScriptedProgressTracker::getRemainingModuleCount()
{
    return m_Counter.getRemainingModuleCount();
}

void ScriptedProgressTracker::handleUserSelection(int popupId, orv::common::types::SmartPtr<std::string> text,
                                                  int selection)
{
    // A null text is recorded like an empty one, leaving two spaces in a row between popup id and
    // selection.
    record("handleUserSelection " + std::to_string(popupId) + " " + (text ? *text : std::string()) + " " +
           std::to_string(selection));
}

} // namespace orv::velmora::system::swdownload::progress::test
