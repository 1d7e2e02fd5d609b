/*
 * Prints the course of a download as text lines and a progress bar. Module starts, percentages and
 * results are first checked by the counter; accepted percentages go, thinned out, through a queue
 * to a bar thread, which the first of them starts. The caller's state is guarded by m_Mutex and
 * the output by m_OutputMutex, taken in that order. The bar thread takes only the second, so
 * stopBar can join it while m_Mutex is held; locking m_Mutex in run would deadlock.
 */
#include "devices/local/ConsoleProgressTracker.h"

#include "control/api/DeviceCodes.h"
#include "platform/common/errors/TimeoutException.h"
#include "platform/common/time/Clock.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace orv::velmora::system::swdownload::progress
{

using orv::common::time::Clock;

namespace
{

// How long the bar waits for a value before it turns its head again.
constexpr uint32_t BAR_TICK_MS = 100;
// The four-step turn twice over; the modulus in run has to match the eight entries.
constexpr char HEAD[] = {'-', '\\', '|', '/', '-', '\\', '|', '/'};

// Values outside 0..100 (or not a number) would run past the bar.
double clampPercent(double value)
{
    // Written as a negation because each such comparison with NaN is false: value < 0.0 would let
    // NaN through to the integer casts.
    if (!(value >= 0.0))
    {
        return 0.0;
    }
    return value > 100.0 ? 100.0 : value;
}

unsigned marksOf(double value)
{
    const unsigned marks = static_cast<unsigned>((clampPercent(value) + 0.5) * 0.8);
    return marks > ConsoleProgressTracker::BAR_WIDTH ? ConsoleProgressTracker::BAR_WIDTH : marks;
}

} // namespace

ConsoleProgressTracker::ConsoleProgressTracker()
    : ConsoleProgressTracker(std::cout, ::isatty(STDOUT_FILENO) == 1)
{
}

ConsoleProgressTracker::ConsoleProgressTracker(std::ostream& out, bool terminal)
    : m_Out(out), m_Terminal(terminal), m_Counter(orv::common::logging::Logger("orv.system.zuru.progress")),
      m_StopRequested(false), m_NextPushTick(0), m_BarStarted(false), m_BarActive(false),
      m_BarThread(BAR_THREAD_NAME, this)
{
}

// The bar thread uses the queue and the output mutex, so it has to be joined before the members
// go.
ConsoleProgressTracker::~ConsoleProgressTracker()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    stopBar();
}

void ConsoleProgressTracker::print(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_OutputMutex);
    // Flushed because a terminal redraw ends without a newline and could stay in the buffer.
    m_Out << text << std::flush;
}

void ConsoleProgressTracker::startDownload(int moduleCount, bool /*customerUpdate*/)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_CurrentModule.clear();
    m_Counter.startDownload(moduleCount);
    print("Start 'Software Download', update " + std::to_string(static_cast<unsigned>(moduleCount)) +
          " modules.\n");
}

void ConsoleProgressTracker::startDownload(int succeededModules, int failedModules, int moduleCount,
                                           bool /*customerUpdate*/)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_CurrentModule.clear();
    }
    // The counter takes the total first, unlike this method.
    m_Counter.startDownload(moduleCount, succeededModules, failedModules);
    print("Start 'Software Download', update " + std::to_string(static_cast<unsigned>(moduleCount)) +
          " modules.\n");
}

void ConsoleProgressTracker::startModuleUpdate(const std::string& module)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A module started twice is logged by the counter and otherwise ignored.
    if (m_Counter.startModule(module))
    {
        m_CurrentModule = module;
        // Both counts are fetched with m_Mutex held, so their getters must not lock it.
        print("Start Update module " + module + "(" + std::to_string(getStartedModuleCount()) + "/" +
              std::to_string(static_cast<unsigned>(getModuleCount())) + ")\n");
    }
}

void ConsoleProgressTracker::updateModuleProgress(const std::string& module, double percent)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Counter.updateModule(module, percent) == ModuleProgressCounter::PROGRESS_REFUSED)
    {
        return;
    }
    const uint32_t now = Clock::getTickCounter();
    // The first value goes at once; the signed difference copes with the tick counter's wrap.
    if (!m_BarStarted || static_cast<int32_t>(m_NextPushTick - now) < 0)
    {
        m_NextPushTick = now + PUSH_INTERVAL_MS;
        m_ProgressQueue.push(percent);
    }
    if (!m_BarStarted)
    {
        // Queued before the start, so the bar's first line shows it.
        m_BarStarted = true;
        // A failed start leaves this false, so stopBar does not join a thread that never ran.
        m_BarActive = m_BarThread.start();
    }
    // The final value may fall inside the push interval; stopBar queues its own 100, so the bar
    // still fills.
    if (percent >= 100.0)
    {
        stopBar();
    }
}

// Call with m_Mutex held. Returns after the bar thread has ended; m_BarActive makes a second call,
// such as the destructor's after 100 percent, do nothing.
void ConsoleProgressTracker::stopBar()
{
    if (!m_BarActive)
    {
        return;
    }
    // Stop first, so the bar leaves as soon as it has drawn the full line.
    m_StopRequested = true;
    // The flag alone does not end run, which leaves only with a full bar; after an end at 40
    // percent this value fills it.
    m_ProgressQueue.push(100.0);
    m_BarThread.join();
    m_BarActive = false;
}

void ConsoleProgressTracker::finishModuleUpdate(const std::string& module, int result)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Counter.finishModule(module, result))
    {
        return;
    }
    m_CurrentModule.clear();
    if (ModuleProgressCounter::isSuccess(result))
    {
        print("Modul " + module + ":  update OK!\n");
    }
    else
    {
        print("Modul " + module + ":  update Error!" + module + ": \n");
    }
}

std::string ConsoleProgressTracker::getCurrentModule()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CurrentModule;
}

void ConsoleProgressTracker::finishDownload()
{
    print("Software download completed\n");
}

void ConsoleProgressTracker::requestBackDocumentation()
{
    print("please start BackDocumentation\n");
}

void ConsoleProgressTracker::requestRestart()
{
    print("Try to restart the device.\n");
}

int ConsoleProgressTracker::showError(const std::string& description, const std::string& device,
                                      const std::string& module, int /*popupType*/, int errorCode,
                                      int errorCodeDetailed, unsigned /*timeoutSeconds*/)
{
    print("Error on device:" + device + " module:" + module + " desc.:" + description + "\nErrorCode: " +
          std::to_string(errorCode) + ", ErrorCodeDetailed: " + std::to_string(errorCodeDetailed) + "\n");
    // Answers at once without asking anyone, so the time-out plays no part.
    return device::DownloadRetryCode::skip_module;
}

void ConsoleProgressTracker::showError(const std::string& message1, const std::string& message2,
                                       int /*popupType*/, int errorCode, int errorCodeDetailed)
{
    print("Error:" + message1 + ", " + message2 + "\nErrorCode: " + std::to_string(errorCode) +
          ", ErrorCodeDetailed: " + std::to_string(errorCodeDetailed) + "\n");
}

std::string ConsoleProgressTracker::barLine(const std::string& bar, double value)
{
    char percentText[16];
    // Fixed at six characters for 0 to 100, so each redraw after a carriage return covers the
    // previous line in full.
    std::snprintf(percentText, sizeof percentText, "%4d%% ", static_cast<int>(clampPercent(value) + 0.5));
    return "<" + bar + ">" + percentText;
}

void ConsoleProgressTracker::run()
{
    std::string bar(BAR_WIDTH, '-');
    double shown = 0.0;
    unsigned marks = 0;
    unsigned step = 0;
    for (;;)
    {
        unsigned headPosition = marks;
        bool taken = false;
        try
        {
            // The wait is the bar's tick: without a value the head turns every 100 ms.
            shown = m_ProgressQueue.pop(BAR_TICK_MS);
            taken = true;
        }
        catch (const orv::common::errors::TimeoutException&)
        {
        }
        if (taken)
        {
            marks = marksOf(shown);
            // Also overwrites the head left by earlier ticks: going from 50 to 55 percent fills
            // indexes 0 to 43, which covers the head at 40.
            bar.replace(0, marks, marks, '=');
            headPosition = marks;
        }
        if (m_Terminal)
        {
            print("\r" + barLine(bar, shown));
        }
        else if (taken)
        {
            // No redraws off a terminal: the line without its head, once per value.
            std::string plain = bar;
            for (unsigned i = marks; i < BAR_WIDTH; ++i)
            {
                plain[i] = '-';
            }
            print(barLine(plain, shown) + "\n");
        }
        if (marks < BAR_WIDTH)
        {
            bar[headPosition] = HEAD[step];
            step = (step + 1) % 8;
        }
        else if (m_StopRequested)
        {
            // A full bar alone is not enough: 99.6 already fills it, and the thread then waits on
            // until stopBar sets the flag.
            break;
        }
    }
    if (m_Terminal)
    {
        // The last redraw left the cursor on the bar's line, so later text would otherwise follow
        // on it.
        print("\n");
    }
}

} // namespace orv::velmora::system::swdownload::progress
